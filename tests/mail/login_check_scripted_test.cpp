// The login test against scripted servers, for what a real server does not
// do: CAPA refused or broken, a hostile capability list, no greeting, a
// cancelled prompt. Each row gives the exact transcript and the summary.

#include <gtest/gtest.h>

#include <string>

#include "mail/fake_ui.h"
#include "mail/login_check.h"
#include "tests/support/scripted_server.h"

namespace mail {
namespace {

using testsupport::Script;
using testsupport::ScriptedServer;

constexpr const char* kGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>";
// The digest is the MD5 of the greeting's time stamp, angle brackets included, followed by the
// password, so kGreeting, this line and ui.password change together.
constexpr const char* kApop = "APOP user c4c9334bac560ecc979e58001b3e22fb"; // "tanstaaf"

// The calls chain on a temporary Script; std::move lets the result be moved out before that
// temporary ends with the return statement.
Script LoggedIn() { return std::move(Script().S(kGreeting).C(kApop).S("+OK maildrop ready")); }

struct CheckCase {
    const char* name;
    Script script;
    RunResult result;
    const char* summary;
};

// Builds a new case on each call, because the test moves the script out and the name generator
// asks for the same index again.
CheckCase Cases(int i)
{
    const std::string longName(200, 'X');
    switch (i) {
    case 0:
        return {"CapaListedWithItsNames",
                std::move(LoggedIn().C("CAPA").S("+OK").S("TOP").S("UIDL").S("SASL PLAIN").S(".").C("QUIT").S("+OK").Close()),
                RunResult::kDone,
                "接続: OK\nTLS: 使いません（このログイン方法は暗号化しません）\nログイン: OK\nCAPA: OK（TOP, UIDL, SASL）\nQUIT: OK"};
    case 1:
        return {"CapaRefusedIsNoFailure", std::move(LoggedIn().C("CAPA").S("-ERR what").C("QUIT").S("+OK").Close()),
                RunResult::kDone,
                "接続: OK\nTLS: 使いません（このログイン方法は暗号化しません）\nログイン: OK\n"
                "CAPA: サーバーが対応していません（ログインには影響しません）\nQUIT: OK"};
    // The escape byte becomes "_" while the rest of the name stays, and the 200 X's are cut short.
    case 2:
        return {"HostileNamesAreCutAndCleaned",
                std::move(LoggedIn().C("CAPA").S("+OK").S("A\x1b[31mB").S(longName).S(".").C("QUIT").S("+OK").Close()),
                RunResult::kDone,
                "接続: OK\nTLS: 使いません（このログイン方法は暗号化しません）\nログイン: OK\nCAPA: OK（A_[31mB, "
                    "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX）\nQUIT: OK"};
    // QUIT counts as failed here, not as untried: the login had gone through, and only a login
    // that stops early leaves the later steps untried, as in the default case.
    case 3:
        return {"ClosedDuringCapaFails", std::move(LoggedIn().C("CAPA").Close()), RunResult::kFailed,
                "接続: OK\nTLS: 使いません（このログイン方法は暗号化しません）\nログイン: OK\nCAPA: できませんでした\n"
                "QUIT: できませんでした"};
    default:
        return {"ClosedBeforeTheGreetingFailsTheLogin", std::move(Script().Close()), RunResult::kFailed,
                "接続: OK\nTLS: 使いません（このログイン方法は暗号化しません）\nログイン: できませんでした\n"
                "CAPA: 試していません（その前の段階で止まりました）\nQUIT: 試していません（その前の段階で止まりました）"};
    }
}
// Must equal the number of cases in Cases(). A larger value would reach the default case twice,
// and gtest rejects two tests of one name.
constexpr int kCaseCount = 5;

class LoginCheckScripted : public ::testing::TestWithParam<int> {};

TEST_P(LoginCheckScripted, TranscriptAndSummary)
{
    CheckCase c = Cases(GetParam());
    ScriptedServer server(std::move(c.script));
    testing::FakeUi ui;
    ui.port = std::to_string(server.Port());
    ui.password = "tanstaaf";
    LoginTestReport report;
    EXPECT_EQ(TestLogin(ui.run(), report), c.result);
    server.ExpectComplete();
    EXPECT_EQ(LoginTestSummary(report), c.summary);
    // The test sets just the port and the password, so user and host are FakeUi's defaults.
    EXPECT_EQ(report.account, "user@127.0.0.1:" + ui.port);
}

INSTANTIATE_TEST_SUITE_P(Servers, LoginCheckScripted, ::testing::Range(0, kCaseCount),
                         [](const auto& info) { return std::string(Cases(info.param).name); });

// No password typed: nothing is tried, nothing is sent.
TEST(LoginCheckPrompt, CancelledPromptTriesNothing)
{
    ScriptedServer server(std::move(Script()));
    testing::FakeUi ui;
    ui.port = std::to_string(server.Port());
    ui.password.clear();
    LoginTestReport report;
    EXPECT_EQ(TestLogin(ui.run(), report), RunResult::kCancelled);
    // The prompt comes before the connection: even the connect step is still unreached when the
    // run is cancelled.
    EXPECT_EQ(report.connect, CheckState::kNotReached);
    EXPECT_EQ(report.login, CheckState::kNotReached);
    EXPECT_EQ(report.quit, CheckState::kNotReached);
}

} // namespace
} // namespace mail
