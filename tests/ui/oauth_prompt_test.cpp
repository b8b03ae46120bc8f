// The sign-in in the password prompt: what the prompt offers for each kind of
// host, the browser sign-in and the sign-in with a code ending the prompt by
// themselves, tokens reused and renewed without asking, a revoked one asking
// again with the reason, Cancel, and the settings dialog for a missing
// client ID.

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <sys/stat.h>

#include "oauth_prompt_fixture.h"
#include "ui/signin_settings_dlg.h"

namespace {

using mail::Credential;
using oauthtest::AuthServer;
using uitest::OAuthPromptTest;

// Returns only the permission bits: st_mode also carries the file type, so a regular file with
// mode 0100600 gives 0600 after the mask. A failed stat gives -1, which no expected mode equals.
int ModeOfSettings()
{
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat st {};
    if (::stat(ui::FormSettingsPath().toLocal8Bit().constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// What the prompt offers for a host in a login mode.
struct OfferCase {
    // Becomes the last part of the generated test name, so it must be unique among the cases and
    // made of letters, digits or underscores.
    const char* name;
    const char* host;
    // Login mode handed to Ask; in the cases below only 1 brings up the sign-in button.
    int protocol;
    bool button;
    bool passwordEnabled;
    const char* note; // a phrase of the note, "" for none
};

// WithParamInterface is mixed in rather than TestWithParam because OAuthPromptTest already derives
// from ::testing::Test.
class PromptOfferTest : public OAuthPromptTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(PromptOfferTest, OffersTheSignInWhereAProfileServesTheHost)
{
    const OfferCase& c = GetParam();
    // The checks run inside the prompt callback, so without this flag an Ask that answered none
    // without showing a prompt would pass unchecked.
    bool shown = false;
    OnPrompt([&](TPasswordDlg& dialog) {
        shown = true;
        auto* button = Child<QPushButton>(dialog, "Button_SignInBrowser");
        EXPECT_EQ(button->isVisible(), c.button);
        EXPECT_EQ(button->text(), QStringLiteral("ブラウザでサインイン…"));
        EXPECT_EQ(Child<QLineEdit>(dialog, "PasswordEdit")->isEnabled(), c.passwordEnabled);
        auto* note = Child<QLabel>(dialog, "SignInNoteLabel");
        EXPECT_EQ(note->isVisible(), *c.note != '\0');
        EXPECT_TRUE(note->text().contains(QString::fromUtf8(c.note))) << note->text().toStdString();
        // Plain text keeps Qt from guessing at rich text, so markup in a note would be displayed
        // literally.
        EXPECT_EQ(note->textFormat(), Qt::PlainText);
        // House rule: every widget says its name to assistive technology.
        for (QWidget* w : dialog.findChildren<QWidget*>()) {
            // Unnamed children and those whose names begin with qt_ are Qt's own inner widgets,
            // outside the rule.
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) {
                EXPECT_EQ(w->accessibleDescription(), w->objectName());
            }
        }
        // OnPrompt leaves the dialog open, so the callback has to close it; otherwise Ask would
        // wait out its 30 seconds and report a failure.
        dialog.reject();
    });
    EXPECT_FALSE(Ask({c.host, 995, "taro"}, c.protocol).has_value());
    EXPECT_TRUE(shown);
    EXPECT_EQ(handler_.opened, 0) << "nothing opens before the button is pressed";
}

// The same host appears under different modes to show that the host alone does not decide:
// pop.gmail.com has the button in mode 1 and none in mode 0. OwnProfile relies on the profile the
// fixture writes for pop.test.
INSTANTIATE_TEST_SUITE_P(
    Hosts, PromptOfferTest,
    ::testing::Values(
        OfferCase{"Microsoft", "outlook.office365.com", 1, true, false, "Microsoft のアカウントはブラウザでサインイン"},
        OfferCase{"Gmail", "pop.gmail.com", 1, true, true, "16 文字のアプリ パスワード"},
        OfferCase{"OwnProfile", "pop.test", 1, true, true, "ブラウザでサインイン"},
        OfferCase{"OtherHost", "pop.example.org", 1, false, true, ""},
        OfferCase{"GmailInPop3Mode", "pop.gmail.com", 0, false, true, ""},
        OfferCase{"MicrosoftInApopMode", "outlook.office.com", 2, false, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OAuthPromptTest, BrowserSignInClosesThePromptByItself)
{
    QString shownAddress;
    OnPrompt([&](TPasswordDlg& dialog) {
        Press(dialog, "Button_SignInBrowser");
        // Copied out here, while the dialog is certain to exist; after Ask returns it may be gone.
        shownAddress = Child<QLineEdit>(dialog, "SignInAddressEdit")->text();
    });
    const std::optional<Credential> got = Ask(account_);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->kind, Credential::Kind::kOAuth2Token);
    EXPECT_EQ(Text(*got), "access-from-code");
    EXPECT_EQ(got->mechanism, mail::TokenMechanism::kXoauth2);
    EXPECT_TRUE(server_.pkceChecked);
    EXPECT_EQ(handler_.opened, 1);
    EXPECT_TRUE(shownAddress.startsWith(server_.Url("authorize"))) << shownAddress.toStdString();
}

TEST_F(OAuthPromptTest, ATokenAtHandIsUsedWithoutAsking)
{
    OnPrompt([](TPasswordDlg& dialog) { Press(dialog, "Button_SignInBrowser"); });
    ASSERT_TRUE(Ask(account_).has_value());
    // No OnPrompt is waiting any more, as each one acts once. A second prompt would therefore stay
    // unanswered and fail the test at Ask's time limit.
    const std::optional<Credential> again = Ask(account_);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(Text(*again), "access-from-code");
    EXPECT_EQ(server_.tokenRequests.size(), 1u) << "no second request for a token still valid";
}

TEST_F(OAuthPromptTest, AnExpiringTokenIsRenewedWithoutAskingAndTheNewRefreshTokenKept)
{
    // Answers are used in order, one per token request. A lifetime of 30 seconds already counts as
    // due for renewal, so each of the next two calls to Ask renews at once instead of reusing the
    // token at hand.
    server_.tokenAnswers = {AuthServer::Tokens("short-lived", "refresh-1", 30),
                            AuthServer::Tokens("renewed-1", "refresh-2", 30),
                            AuthServer::Tokens("renewed-2", nullptr, 3600)};
    OnPrompt([](TPasswordDlg& dialog) { Press(dialog, "Button_SignInBrowser"); });
    ASSERT_TRUE(Ask(account_).has_value());
    ASSERT_EQ(Text(*Ask(account_)), "renewed-1");
    ASSERT_EQ(Text(*Ask(account_)), "renewed-2");
    // One exchange of the code plus two renewals; request 0 is the exchange, so the refresh tokens
    // are looked for in requests 1 and 2.
    ASSERT_EQ(server_.tokenRequests.size(), 3u);
    EXPECT_EQ(server_.tokenRequests[1].queryItemValue("refresh_token"), "refresh-1");
    EXPECT_EQ(server_.tokenRequests[2].queryItemValue("refresh_token"), "refresh-2") << "the rotated one";
}

TEST_F(OAuthPromptTest, ARevokedRefreshTokenAsksForANewSignInSayingWhy)
{
    // The first answer serves the sign-in, and its short lifetime makes the second Ask try a
    // renewal, which meets invalid_grant.
    server_.tokenAnswers = {AuthServer::Tokens("short-lived", "refresh-1", 30), AuthServer::Error("invalid_grant")};
    OnPrompt([](TPasswordDlg& dialog) { Press(dialog, "Button_SignInBrowser"); });
    ASSERT_TRUE(Ask(account_).has_value());
    QString said;
    // Set up only after the first Ask has returned: every waiting OnPrompt acts on whichever
    // password prompt is active, so two at once would both take the first one.
    OnPrompt([&](TPasswordDlg& dialog) {
        said = Child<QLabel>(dialog, "SignInStatusLabel")->text();
        dialog.reject();
    });
    EXPECT_FALSE(Ask(account_).has_value());
    EXPECT_TRUE(said.contains(QStringLiteral("取り消され"))) << said.toStdString();
    // Forgotten: the next run asks again without trying the token.
    OnPrompt([](TPasswordDlg& dialog) { dialog.reject(); });
    EXPECT_FALSE(Ask(account_).has_value());
    // The code exchange and the one refused renewal; a third request would mean the revoked token
    // had been kept and tried again.
    EXPECT_EQ(server_.tokenRequests.size(), 2u);
}

TEST_F(OAuthPromptTest, CancelEndsARunningSignIn)
{
    // The handler still counts the address but does not follow it, so no code comes back and the
    // sign-in stays pending until it is cancelled.
    handler_.follow = false;
    OnPrompt([](TPasswordDlg& dialog) {
        Press(dialog, "Button_SignInBrowser");
        EXPECT_FALSE(Child<QPushButton>(dialog, "Button_SignInBrowser")->isEnabled());
        // Delayed so that the rejection comes from the event loop while the sign-in is running.
        // With the dialog as context, the call is dropped if the dialog is destroyed first.
        QTimer::singleShot(50, &dialog, &QDialog::reject);
    });
    EXPECT_FALSE(Ask(account_).has_value());
    EXPECT_TRUE(server_.tokenRequests.empty());
}

TEST_F(OAuthPromptTest, TheCodeSignInShowsTheCodeAndClosesThePromptByItself)
{
    // Overwrites the browser profile written by the fixture's constructor; it must happen before
    // Ask.
    WriteProfile("device", "test-client");
    server_.deviceAnswer = {200, R"({"device_code":"dc","user_code":"WXYZ-1234",)"
                                 R"("verification_uri":"https://login.example/device","interval":1})"};
    // The first poll is told to wait, so the sign-in succeeds only if it polls again, after the
    // interval of 1 second given above.
    server_.tokenAnswers = {AuthServer::Error("authorization_pending"), AuthServer::Tokens("by-code", "r")};
    QString code;
    QUrl opened;
    OnPrompt([&](TPasswordDlg& dialog) {
        Press(dialog, "Button_SignInBrowser");
        // The code arrives from the server after the press, so the event loop has to run here,
        // inside the callback, until the label appears.
        ASSERT_TRUE(oauthtest::RunUntil([&] { return Child<QLabel>(dialog, "DeviceCodeLabel")->isVisible(); }));
        code = Child<QLabel>(dialog, "DeviceCodeLabel")->text();
        Press(dialog, "Button_CopyCode");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "WXYZ-1234");
        Press(dialog, "Button_OpenAddress");
    });
    const std::optional<Credential> got = Ask(account_);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(Text(*got), "by-code");
    EXPECT_EQ(code, "WXYZ-1234");
    EXPECT_EQ(handler_.opened, 1) << "the address opens only through its button";
}

TEST_F(OAuthPromptTest, WithoutAClientIdTheButtonOpensTheSettings)
{
    WriteProfile("browser", "");
    // Takes the entry out altogether and leaves the rest of the profile. The temporary QSettings
    // writes its change when destroyed at the end of the statement, before Ask runs.
    QSettings(ui::FormSettingsPath(), QSettings::IniFormat).remove(QStringLiteral("OAuth2-Test/ClientId"));
    QString explanation;
    OnPrompt([&](TPasswordDlg& dialog) {
        // The settings dialog opens on top of the prompt and may hold up the press below until it
        // closes, so the timer that fills it in must already be running. While the password prompt
        // is still the active modal widget the cast gives null and the timer tries again.
        auto* timer = new QTimer(&dialog);
        QObject::connect(timer, &QTimer::timeout, timer, [&explanation, timer] {
            auto* settings = qobject_cast<TSignInSettingsDlg*>(QApplication::activeModalWidget());
            if (settings == nullptr)
                return;
            timer->stop();
            explanation = settings->findChild<QLabel*>(QStringLiteral("SignInSettingsExplanation"))->text();
            settings->findChild<QLineEdit*>(QStringLiteral("SignInSettingsClientId"))->setText("typed-client");
            settings->accept();
        });
        timer->start(10);
        Press(dialog, "Button_SignInBrowser");
    });
    const std::optional<Credential> got = Ask(account_);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(explanation.contains(QStringLiteral("クライアント ID"))) << explanation.toStdString();
    // The same Ask carries on with the typed ID: it goes into the authorize request and, as
    // checked next, into the settings file.
    EXPECT_EQ(server_.lastAuthorize.queryItemValue("client_id"), "typed-client");
    EXPECT_EQ(QSettings(ui::FormSettingsPath(), QSettings::IniFormat).value("OAuth2-Test/ClientId").toString(),
              "typed-client");
    EXPECT_EQ(ModeOfSettings(), 0600) << "a client ID, maybe a secret: the person's alone";
}

// The fixture wrote the settings file as QSettings does, with the usual mask.
TEST_F(OAuthPromptTest, EveryWriteLeavesTheSettingsFileThePersonsAlone)
{
    // Widened first, so that 0600 afterwards can only come from the write and not from the state
    // before it.
    ASSERT_EQ(::chmod(ui::FormSettingsPath().toLocal8Bit().constData(), 0644), 0);
    ui::DismissNotice(QStringLiteral("SomeNotice"));
    EXPECT_EQ(ModeOfSettings(), 0600);
    // With the file gone, the second write has to create it, which tests the mode of a new file as
    // well as that of an existing one.
    QFile::remove(ui::FormSettingsPath());
    ui::SaveFormSettings({QStringLiteral("pop.test"), QStringLiteral("995"), QStringLiteral("taro"), 1});
    EXPECT_EQ(ModeOfSettings(), 0600) << "made anew";
}

// A refresh token goes only to the token endpoint that gave it: a settings
// file that moves the token URL elsewhere gets a sign-in, not the token.
TEST_F(OAuthPromptTest, ARefreshTokenIsNotSentToAnotherTokenEndpoint)
{
    OnPrompt([](TPasswordDlg& dialog) { Press(dialog, "Button_SignInBrowser"); });
    ASSERT_TRUE(Ask(account_).has_value());
    // A refused login discards the access token but keeps the refresh token. Without this call the
    // next Ask would answer with the token at hand and never reach a token endpoint.
    logins_.LoginFinished(account_, mail::LoginOutcome::kRefused); // the next run must renew
    // A second server listens on a port of its own, which is enough to make it a different origin.
    AuthServer elsewhere;
    QSettings(ui::FormSettingsPath(), QSettings::IniFormat).setValue("OAuth2-Test/TokenUrl", elsewhere.Url("token"));
    bool prompted = false;
    OnPrompt([&](TPasswordDlg& dialog) {
        prompted = true;
        dialog.reject();
    });
    EXPECT_FALSE(Ask(account_).has_value());
    EXPECT_TRUE(prompted);
    EXPECT_TRUE(elsewhere.tokenRequests.empty()) << "the refresh token went to another origin";
    // Back at its own endpoint, it is still there and renews without asking.
    QSettings(ui::FormSettingsPath(), QSettings::IniFormat).setValue("OAuth2-Test/TokenUrl", server_.Url("token"));
    server_.tokenAnswers = {AuthServer::Tokens("renewed-at-home", nullptr)};
    const std::optional<Credential> again = Ask(account_);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(Text(*again), "renewed-at-home");
    // The token from the first sign-in is still the one sent, so the detour to the other endpoint
    // neither used it up nor deleted it.
    EXPECT_EQ(server_.tokenRequests.back().queryItemValue("refresh_token"), "refresh-from-code");
}

TEST_F(OAuthPromptTest, AnAddedProfileForABuiltInHostIsLeftOutAndSaidSo)
{
    {
        // The block ends the life of the QSettings object, which writes the new host list to the
        // file before Ask.
        QSettings settings(ui::FormSettingsPath(), QSettings::IniFormat);
        settings.setValue("OAuth2-Test/Hosts", "pop.test pop.gmail.com");
    }
    QString said;
    OnPrompt([&](TPasswordDlg& dialog) {
        said = Child<QLabel>(dialog, "SignInStatusLabel")->text();
        dialog.reject();
    });
    EXPECT_FALSE(Ask({"pop.gmail.com", 995, "taro"}).has_value());
    EXPECT_TRUE(said.contains(QStringLiteral("OAuth2-Test"))) << said.toStdString();
    EXPECT_EQ(logins_.ProfileFor({"pop.gmail.com", 995, "taro"}, ui::kOAuthProtocolIndex)->name, "Google");
    // One clash drops the profile for its other host too: pop.test was valid by itself, yet it has
    // no profile now.
    EXPECT_FALSE(logins_.ProfileFor(account_, ui::kOAuthProtocolIndex).has_value()) << "the whole profile";
}

TEST_F(OAuthPromptTest, ATypedPasswordStillWorksForGmail)
{
    OnPrompt([](TPasswordDlg& dialog) {
        dialog.setTextValue(QStringLiteral("abcdefghijklmnop"));
        dialog.accept();
    });
    const std::optional<Credential> got = Ask({"pop.gmail.com", 995, "taro"});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->kind, Credential::Kind::kPassword);
    EXPECT_EQ(Text(*got), "abcdefghijklmnop");
}

TEST_F(OAuthPromptTest, NoTokenReachesAnyFileOfTheConfiguration)
{
    OnPrompt([](TPasswordDlg& dialog) { Press(dialog, "Button_SignInBrowser"); });
    ASSERT_TRUE(Ask(account_).has_value());
    // One level above the settings file's own directory, so that sibling directories are searched
    // as well.
    const QString config = QFileInfo(ui::FormSettingsPath()).absolutePath() + QStringLiteral("/..");
    QDirIterator files(config, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // At most 1 MiB of each file is read and searched.
        const QByteArray content = file.read(1 << 20);
        // The authorization code is looked for along with both tokens.
        for (const char* secret : {"access-from-code", "refresh-from-code", oauthtest::kCode})
            EXPECT_FALSE(content.contains(secret)) << file.fileName().toStdString();
    }
}

} // namespace
