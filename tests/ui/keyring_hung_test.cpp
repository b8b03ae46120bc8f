// A keyring that stops answering: gnome-keyring-daemon frozen on a private
// session bus. The prompt comes after the bounded wait, its check box
// disabled, and the keyring is not asked again. A binary of its own: once a
// keyring has failed to answer, the program leaves it alone for the rest of
// the process, which would hide what other keyring tests look for.

#include "no_keyring_fixture.h"
#include "tests/fixtures/keyring_fixture.h"

namespace {

using fixtures::SessionBus;
using uitest::NoKeyringTest;
using uitest::PromptSeen;

TEST_F(NoKeyringTest, AKeyringThatStopsAnsweringDelaysThePromptOnlyOnce)
{
    SessionBus bus(SessionBus::Keyring::kGnomeKeyring);
    bus.PauseKeyring();
    PromptSeen first;
    EXPECT_TRUE(PromptAndAccept(first));
    ExpectDisabledPrompt(first);
    // Not asked again, even once it answers: its queue may still be held.
    bus.ResumeKeyring();
    PromptSeen second;
    EXPECT_TRUE(PromptAndAccept(second));
    ExpectDisabledPrompt(second);
}

} // namespace
