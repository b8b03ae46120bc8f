// The refresh token in the keyring (gnome-keyring on a private bus, started
// for this binary): kept only when the box is ticked, under a key of its own,
// read by the next run of the program, replaced when renewed, removed once
// revoked.

#include <QCheckBox>
#include <memory>

#include "keyring_peek.h"
#include "oauth_prompt_fixture.h"
#include "tests/fixtures/keyring_fixture.h"

namespace {

class KeyringEnvironment : public ::testing::Environment {
public:
    void SetUp() override { bus_ = std::make_unique<fixtures::SessionBus>(fixtures::SessionBus::Keyring::kGnomeKeyring); }
    void TearDown() override { bus_.reset(); }

private:
    std::unique_ptr<fixtures::SessionBus> bus_;
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

using oauthtest::AuthServer;
using uitest::StoredUnder;

class OAuthKeyringTest : public uitest::OAuthPromptTest {
protected:
    // An account of this test's own: tests run by hand share the keyring.
    mail::Account Account() const
    {
        return {"pop.test", 995, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    }
    // Bound to the token endpoint's origin.
    QString TokenKey() const
    {
        return QStringLiteral("oauth2:%1@pop.test:995 http://127.0.0.1:%2")
            .arg(QString::fromStdString(Account().user))
            .arg(server_.Port());
    }

    void SignIn(bool tick)
    {
        OnPrompt([tick](TPasswordDlg& dialog) {
            auto* box = Child<QCheckBox>(dialog, "CheckBox_SaveToKeyring");
            EXPECT_TRUE(box->isEnabled());
            box->setChecked(tick);
            Press(dialog, "Button_SignInBrowser");
        });
        ASSERT_TRUE(Ask(Account()).has_value());
    }
};

TEST_F(OAuthKeyringTest, TheRefreshTokenIsKeptOnlyWhenAskedFor)
{
    SignIn(false);
    EXPECT_FALSE(StoredUnder(TokenKey()).has_value());
}

TEST_F(OAuthKeyringTest, ATickedBoxKeepsTheRefreshTokenAloneUnderItsOwnKey)
{
    SignIn(true);
    EXPECT_EQ(StoredUnder(TokenKey()), QStringLiteral("refresh-from-code"));
    EXPECT_FALSE(StoredUnder(TokenKey().mid(7).section(QLatin1Char(' '), 0, 0)).has_value())
        << "not under the password's key";
}

TEST_F(OAuthKeyringTest, TheNextRunRenewsFromTheKeyringAndKeepsTheRotatedToken)
{
    SignIn(true);
    server_.tokenAnswers = {AuthServer::Tokens("next-run-access", "rotated-refresh")};
    ui::OAuthLogins nextRun;
    const auto got = AskWith(nextRun, Account());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->secret.str(), "next-run-access");
    EXPECT_EQ(server_.tokenRequests.back().queryItemValue("refresh_token"), "refresh-from-code");
    EXPECT_EQ(StoredUnder(TokenKey()), QStringLiteral("rotated-refresh"));
}

TEST_F(OAuthKeyringTest, ARevokedTokenLeavesTheKeyring)
{
    SignIn(true);
    server_.tokenAnswers = {AuthServer::Error("invalid_grant")};
    ui::OAuthLogins nextRun;
    OnPrompt([](TPasswordDlg& dialog) { dialog.reject(); });
    EXPECT_FALSE(AskWith(nextRun, Account()).has_value());
    EXPECT_FALSE(StoredUnder(TokenKey()).has_value());
}

} // namespace
