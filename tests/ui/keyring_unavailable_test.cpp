// The password prompt when no keyring can be used: a session bus without a
// Secret Service, or no session bus at all. The prompt comes as before, its
// keyring check box disabled with a tool tip, and nothing else changes.

#include <memory>

#include "no_keyring_fixture.h"
#include "tests/fixtures/keyring_fixture.h"

namespace {

using fixtures::SessionBus;
using uitest::NoKeyringTest;
using uitest::PromptSeen;

struct NoServiceRow {
    const char* name;
    bool bus; // a private bus without a Secret Service; otherwise no bus at all
};

class NoServiceTest : public NoKeyringTest, public ::testing::WithParamInterface<NoServiceRow> {};

TEST_P(NoServiceTest, PromptsAsBeforeWithTheBoxDisabled)
{
    // Without one, the address qt_gtest_main sets leads nowhere.
    std::unique_ptr<SessionBus> bus;
    if (GetParam().bus)
        bus = std::make_unique<SessionBus>(SessionBus::Keyring::kNone);
    PromptSeen seen;
    EXPECT_TRUE(PromptAndAccept(seen));
    ExpectDisabledPrompt(seen);
}

INSTANTIATE_TEST_SUITE_P(NoKeyring, NoServiceTest,
                         ::testing::Values(NoServiceRow{"BusWithoutSecretService", true},
                                           NoServiceRow{"NoSessionBus", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
