// The login test after "アカウントの設定", as a person walks it against
// Dovecot: the set-up button, an address, the fields corrected to the
// server, OK, "yes" to the offered test, the password typed into the usual
// prompt, and the summary that says step by step what worked; nothing but
// the login, CAPA and QUIT reaches the server.

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "tests/fixtures/dovecot_fixture.h"
#include "ui/account_setup_dlg.h"

namespace {

using fixtures::DovecotServer;

enum class Port { kTls, kPlain, kClosed };

struct LoginCase {
    const char* name;
    Port port;
    int protocol;           // AccountSetupProtocol's index (the window's RadioGroup_Protocol)
    bool rightPassword;
    std::vector<const char*> lines; // in the summary, in this order
    std::vector<const char*> sent;  // after the login, what the server must have heard
};

const LoginCase kCases[] = {
    {"TlsUserPassAllWorks", Port::kTls, 1, true,
     {"接続: OK", "TLS: OK", "ログイン: OK", "CAPA: OK（", "QUIT: OK"}, {"CAPA", "QUIT"}},
    {"TlsWrongPasswordIsRefused", Port::kTls, 1, false,
     // Dovecot records a TLS session only once it is logged in: nothing to hear.
     {"接続: OK", "TLS: OK", "ログイン: 拒否されました", "CAPA: 試していません", "QUIT: OK", "ERROR: PASS"}, {}},
    {"PlainApopAllWorks", Port::kPlain, 0, true,
     {"接続: OK", "TLS: 使いません", "ログイン: OK", "CAPA: OK（", "QUIT: OK"}, {"CAPA", "QUIT"}},
    {"PlainApopWrongPasswordIsRefused", Port::kPlain, 0, false,
     {"接続: OK", "TLS: 使いません", "ログイン: 拒否されました", "ERROR: APOP"}, {"QUIT"}},
    {"NobodyListeningCannotConnect", Port::kClosed, 1, true,
     {"接続: できませんでした", "TLS: 試していません", "ログイン: 試していません", "QUIT: 試していません"}, {}},
};

// A loopback port nobody listens on (it was free a moment ago).
quint16 ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class LoginCheckWindow : public uitest::FormTest, public ::testing::WithParamInterface<LoginCase> {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<DovecotServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    static quint16 PortOf(Port port)
    {
        static const quint16 closed = ClosedPort();
        return port == Port::kTls ? server_->TlsPort() : port == Port::kPlain ? server_->PlainPort() : closed;
    }

    // The set-up from the window's button: an address at a built-in provider
    // (looked up without any network), then the fields corrected to Dovecot.
    void AcceptSetUp(const LoginCase& c)
    {
        Get<QPushButton>("Button_AccountSetup").click();
        ASSERT_TRUE(uitest::WaitUntil([] { return uitest::ModalOf<TAccountSetupDlg>() != nullptr; }));
        TAccountSetupDlg& dlg = *uitest::ModalOf<TAccountSetupDlg>();
        Child<QLineEdit>(dlg, "AccountSetupAddress").setText(QStringLiteral("testuser@yahoo.co.jp"));
        Child<QPushButton>(dlg, "AccountSetupFind").click();
        QPushButton* ok = Child<QDialogButtonBox>(dlg, "AccountSetupButtons").button(QDialogButtonBox::Ok);
        ASSERT_TRUE(uitest::WaitUntil([ok] { return ok->isEnabled(); }));
        Child<QLineEdit>(dlg, "AccountSetupServer").setText(QString::fromLatin1(DovecotServer::kTlsHost));
        Child<QLineEdit>(dlg, "AccountSetupPort").setText(QString::number(PortOf(c.port)));
        Child<QComboBox>(dlg, "AccountSetupProtocol").setCurrentIndex(c.protocol);
        Child<QLineEdit>(dlg, "AccountSetupUserId").setText(QString::fromStdString(server_->User()));
        ok->click();
    }

    template <class W>
    static W& Child(QWidget& parent, const char* name)
    {
        W* w = parent.findChild<W*>(QLatin1String(name));
        if (w == nullptr)
            throw std::runtime_error(std::string("no child named ") + name);
        return *w;
    }

    static std::unique_ptr<DovecotServer> server_;
};
std::unique_ptr<DovecotServer> LoginCheckWindow::server_;

TEST_P(LoginCheckWindow, SummarySaysWhatWorkedAndNothingIsListed)
{
    const LoginCase& c = GetParam();
    ShowForm();
    server_->ClearTranscript();
    AcceptSetUp(c);
    // The fields are the accepted ones before anything is sent.
    EXPECT_EQ(Get<QLineEdit>("LabeledEdit_Port").text(), QString::number(PortOf(c.port)));
    const uitest::BoxShown offer = uitest::CloseNextBox(QMessageBox::Yes);
    ASSERT_TRUE(offer.text.contains(QString::fromUtf8("ログインできるか試しますか"))) << offer.text.toStdString();
    const std::string typed = c.rightPassword ? server_->Password() : "not-the-password";
    ASSERT_TRUE(AnswerPassword(typed.c_str()));
    const uitest::BoxShown summary = uitest::CloseNextBox(QMessageBox::Ok, 20000);
    ASSERT_TRUE(summary.shown);
    const std::string text = summary.text.toStdString();
    EXPECT_EQ(summary.labelFormat, Qt::PlainText);
    std::size_t at = 0;
    for (const char* line : c.lines) {
        const std::size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << "'" << line << "' (in order) in:\n" << text;
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(text.find("Abortされました"), std::string::npos) << text;
    ASSERT_TRUE(WaitForCommandEnd());
    if (c.port == Port::kClosed)
        return;
    std::vector<std::string> heard = server_->ReceivedCommands();
    for (const char* verb : {"UIDL", "LIST", "TOP", "RETR", "DELE", "STAT"})
        EXPECT_TRUE(std::none_of(heard.begin(), heard.end(), [verb](const std::string& l) { return l.rfind(verb, 0) == 0; }))
            << verb << " was sent";
    for (const char* verb : c.sent)
        EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [verb](const std::string& l) { return l == verb; }))
            << verb << " was not sent";
}

INSTANTIATE_TEST_SUITE_P(Dovecot, LoginCheckWindow, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "No" to the offer: nothing is asked and nothing is sent.
TEST_F(LoginCheckWindow, DecliningTheTestSendsNothing)
{
    ShowForm();
    AcceptSetUp(kCases[0]);
    EXPECT_TRUE(uitest::CloseNextBox(QMessageBox::No).shown);
    EXPECT_FALSE(form().CommandRunning());
    EXPECT_EQ(uitest::ModalOf<QWidget>(), nullptr);
}

} // namespace
