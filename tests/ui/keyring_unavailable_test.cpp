// The password prompt when no keyring can be used: a session bus without a
// Secret Service, or no session bus at all. The prompt comes as before, its
// keyring check box disabled with a tool tip, and nothing else changes.

#include <QObject>
#include <QTest>
#include <memory>
#include <optional>

#include "no_keyring_fixture.h"
#include "tests/fixtures/keyring_fixture.h"
#include "ui/keyring.h"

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

namespace {

// The keyring's answers come from the event loop, never inside the call, and
// none comes to a context that has gone.
TEST(KeyringAnswers, ComeLaterAndOnlyToAContextStillThere)
{
    fixtures::SessionBus bus(fixtures::SessionBus::Keyring::kNone);
    QObject kept;
    auto gone = std::make_unique<QObject>();
    std::optional<ui::keyring::Lookup> read;
    bool removed = false;
    bool stale = false;
    ui::keyring::Read(QStringLiteral("nobody@127.0.0.1:110"), &kept,
                      [&](ui::keyring::Stored stored) { read = stored.lookup; });
    ui::keyring::Remove(QStringLiteral("nobody@127.0.0.1:110"), &kept, [&](bool) { removed = true; });
    ui::keyring::Read(QStringLiteral("nobody@127.0.0.1:110"), gone.get(), [&](ui::keyring::Stored) { stale = true; });
    // Jobs run in order: once this one has answered, the stale one has too.
    bool last = false;
    ui::keyring::Read(QStringLiteral("nobody@127.0.0.1:110"), &kept, [&](ui::keyring::Stored) { last = true; });
    EXPECT_FALSE(read.has_value()) << "answered inside the call";
    gone.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return read.has_value() && removed && last; }, 10000));
    EXPECT_EQ(read, ui::keyring::Lookup::kUnavailable);
    EXPECT_FALSE(stale);
}

} // namespace
