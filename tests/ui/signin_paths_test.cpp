// The sign-ins as a person walks them through the window: Update List in the
// TLS USER/PASS mode for a host with a sign-in profile (the tests' own
// authorization server), the sign-in button in the password prompt, the
// browser or the code sign-in, then the token login on a scripted POP3
// server that checks its AUTH line, and the list filled. A Cancel while the
// sign-in runs ends the run as cancelled.

#include <QAbstractItemView>
#include <QSettings>

#include "form_fixture.h"
#include "oauth_prompt_fixture.h"
#include "tests/support/tls_test_setup.h"

namespace {

using oauthtest::AuthServer;
using uitest::Listing;
using uitest::TopAnswer;

const Listing kTwo = {{"1 uid-a", TopAnswer("Subject: a")}, {"2 uid-b", TopAnswer("Subject: b")}};

// One way through the sign-in: the profile's flow and mechanism, what the
// server hands out and the AUTH lines the POP3 server expects for it.
struct SignInCase {
    const char* name;
    const char* flow;      // the profile's Flow
    const char* mechanism; // the profile's Mechanism
    const char* token;     // the access token the authorization server gives
    const char* authLine;  // the client's first AUTH line
    const char* challenge; // the server's "+" line before the initial response
    bool xoauth2;          // the initial response's shape
};
void PrintTo(const SignInCase& c, std::ostream* os) { *os << c.name; }

// The SASL initial response for `token` and the form's user (RFC 7628, and
// the XOAUTH2 shape), computed here rather than by the code under test.
std::string InitialResponse(const SignInCase& c)
{
    const std::string user = uitest::kUser;
    const std::string raw = c.xoauth2 ? "user=" + user + "\x01" "auth=Bearer " + c.token + "\x01\x01"
                                      : "n,a=" + user + ",\x01" "auth=Bearer " + c.token + "\x01\x01";
    return QByteArray::fromStdString(raw).toBase64().toStdString();
}

class SignInPathsTest : public uitest::FormTest {
protected:
    SignInPathsTest()
    {
        testsupport::SharedPki(); // the test CA trusted before the first TLS connection
    }
    ~SignInPathsTest() override { QFile::remove(ui::FormSettingsPath()); }

    void WriteProfile(const char* flow, const char* mechanism)
    {
        QSettings settings(ui::FormSettingsPath(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("OAuth2-Test"));
        settings.setValue("Hosts", "localhost");
        settings.setValue("Flow", flow);
        settings.setValue("Mechanism", mechanism);
        settings.setValue("AuthorizeUrl", auth_.Url("authorize"));
        settings.setValue("TokenUrl", auth_.Url("token"));
        settings.setValue("DeviceUrl", auth_.Url("devicecode"));
        settings.setValue("Scope", "mail");
        settings.setValue("ClientId", "test-client");
        settings.endGroup();
    }

    // Plays `script` on a TLS server (implicit TLS, certificate for
    // localhost) and points the form at it in the TLS USER/PASS mode.
    testsupport::ScriptedServer& ServeTls(testsupport::Script script)
    {
        tlsServer_ = std::make_unique<testsupport::ScriptedServer>(std::move(script),
                                                                   testsupport::TrustedLocalhostServer());
        PointAt(*tlsServer_, ui::kOAuthProtocolIndex);
        Get<QComboBox>("ComboBox_Server").setEditText(QStringLiteral("localhost"));
        return *tlsServer_;
    }

    // Presses the prompt's sign-in button and, for the code sign-in, the
    // button that opens the address once the code shows.
    static bool SignInAtThePrompt(bool device)
    {
        return uitest::OnModal<TPasswordDlg>([device](TPasswordDlg& prompt) {
            prompt.findChild<QPushButton*>(QStringLiteral("Button_SignInBrowser"))->click();
            if (!device)
                return;
            auto* code = prompt.findChild<QLabel*>(QStringLiteral("DeviceCodeLabel"));
            ASSERT_TRUE(uitest::WaitUntil([code] { return code->isVisible(); }));
            EXPECT_EQ(code->text(), QStringLiteral("WXYZ-1234"));
            prompt.findChild<QPushButton*>(QStringLiteral("Button_OpenAddress"))->click();
        });
    }

    int Rows() { return Get<QAbstractItemView>("ListView1").model()->rowCount(); }

    AuthServer auth_;
    oauthtest::BrowserStandIn browser_;
    uitest::UrlHandler handler_{browser_};

private:
    std::unique_ptr<testsupport::ScriptedServer> tlsServer_;
};

class SignInPathTest : public SignInPathsTest, public ::testing::WithParamInterface<SignInCase> {};

TEST_P(SignInPathTest, UpdateListSignsInLogsInWithTheTokenAndShowsTheList)
{
    const SignInCase& c = GetParam();
    WriteProfile(c.flow, c.mechanism);
    const bool device = std::string(c.flow) == "device";
    if (device) {
        auth_.deviceAnswer = {200, R"({"device_code":"dc","user_code":"WXYZ-1234",)"
                                   R"("verification_uri":"https://login.example/device","interval":1})"};
        auth_.tokenAnswers = {AuthServer::Error("authorization_pending"), AuthServer::Tokens(c.token, "r")};
    }
    testsupport::ScriptedServer& pop = ServeTls(std::move(testsupport::Script()
                                                              .S("+OK ready")
                                                              .C(c.authLine)
                                                              .S(c.challenge)
                                                              .C(InitialResponse(c))
                                                              .S("+OK Logged in.")
                                                              .Append(uitest::ListingAfterLogin(kTwo))));
    Get<QPushButton>("Button_Update").click();
    ASSERT_TRUE(SignInAtThePrompt(device));
    ASSERT_TRUE(WaitForCommandEnd(30000));
    pop.ExpectComplete();
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a signed-in update says nothing more";
    EXPECT_EQ(handler_.opened, 1);
    EXPECT_TRUE(device || auth_.pkceChecked) << "the browser sign-in's verifier matched";
}

INSTANTIATE_TEST_SUITE_P(
    Flows, SignInPathTest,
    ::testing::Values(SignInCase{"BrowserWithXoauth2", "browser", "XOAUTH2", "access-from-code", "AUTH XOAUTH2", "+ ",
                                 true},
                      SignInCase{"CodeWithOauthBearer", "device", "OAUTHBEARER", "by-code", "AUTH OAUTHBEARER", "+",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// The browser never comes back; the person cancels the prompt.
TEST_F(SignInPathsTest, CancelDuringTheSignInEndsTheRunAsCancelled)
{
    WriteProfile("browser", "XOAUTH2");
    handler_.follow = false;
    ServeTls(std::move(testsupport::Script().S("+OK ready").AwaitClose()));
    Get<QPushButton>("Button_Update").click();
    ASSERT_TRUE(uitest::OnModal<TPasswordDlg>([](TPasswordDlg& prompt) {
        auto* button = prompt.findChild<QPushButton*>(QStringLiteral("Button_SignInBrowser"));
        button->click();
        EXPECT_FALSE(button->isEnabled()) << "the sign-in runs";
        prompt.reject();
    }));
    const QStringList boxes = uitest::CloseBoxesUntil(QString::fromUtf8("キャンセルされました"));
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes.last(), QString::fromUtf8("キャンセルされました"));
    ASSERT_TRUE(WaitForCommandEnd());
    EXPECT_EQ(dlg().ModalResult(), 2);
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(auth_.tokenRequests.empty());
}

} // namespace
