// What the user reads when a list update fails: the label of today as the
// first line, and below it the reason in plain words.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/fake_ui.h"
#include "mail/run.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_test_setup.h"

namespace mail {
namespace {

using testsupport::Script;
using testsupport::ScriptedServer;
using ::testing::AllOfArray;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct ReasonCase {
    const char* name;
    std::function<Script()> script; // nullptr: no server (the port is closed)
    bool tlsServer;
    LoginMode mode;
    std::string server;                // "" for the scripted server's address
    std::string label;                 // the first line, as today
    std::vector<std::string> reason;   // what the lines below must say
};

Script Greeted(const char* greeting, const char* login)
{
    return std::move(Script().S(greeting).C(login));
}

const ReasonCase kCases[] = {
    {"PlainModeOnASilentPortMayExpectTls", [] { return Script().Silence(); }, false, LoginMode::kApop, "",
     // The label carries its own "ERROR: " and gets another in front: kept as it always was.
     "ERROR: ERROR: 接続メッセージの取得", {"5 秒", "TLS を使うのかもしれません", "995"}},
    // A TLS mode on a plain POP3 port connects again for STLS, and never logs in without it.
    {"TlsModeOnAPlainPop3PortWithoutStls",
     [] {
         return std::move(Script().S("+OK ready").AwaitClose().S("+OK ready").C("CAPA").S("+OK").S("USER").S(".")
                              .Silence());
     },
     false, LoginMode::kTlsUserPass, "localhost", "ERROR: STLS",
     {"STLS（接続後の TLS 開始）に対応していません", "995"}},
    {"ApopToAServerWithoutTimeStamp",
     [] {
         return std::move(Greeted("+OK hello", "APOP user 4ee8b8faf80e70805fbe8e0168670f47")
                              .S("-ERR [AUTH] Authentication failed.").C("QUIT").S("+OK").Close());
     },
     false, LoginMode::kApop, "", "ERROR: APOP",
     {"-ERR [AUTH] Authentication failed.", "APOP の時刻印がありません"}},
    {"PasswordRefusedOverTls",
     [] {
         return std::move(Script().S("+OK ready").C("USER user").S("+OK").C("PASS pw")
                              .S("-ERR [AUTH] Authentication failed.").C("QUIT").S("+OK").Close());
     },
     true, LoginMode::kTlsUserPass, "localhost", "ERROR: PASS",
     {"サーバーの応答: -ERR [AUTH] Authentication failed."}},
    {"UidlNeverAnswered",
     [] {
         return std::move(Greeted("+OK <1@h>", "APOP user 5db5374723fd438b4007fa5b3a5cc81b").S("+OK").C("UIDL")
                              .Silence());
     },
     false, LoginMode::kApop, "", "ERROR: UIDL", {"5 秒"}},
    {"ClosedInsteadOfUidl",
     [] {
         return std::move(Script().S("+OK <1@h>").C("APOP user 5db5374723fd438b4007fa5b3a5cc81b").S("+OK")
                              .C("UIDL").Send("+OK\r\n1 a").Close());
     },
     false, LoginMode::kApop, "", "ERROR: UIDL", {"閉じました"}},
    {"NothingListens", nullptr, false, LoginMode::kApop, "", "ERROR: connect, port = 1", {"Connection refused"}},
    {"UnknownHostName", nullptr, false, LoginMode::kApop, "no-such-host.invalid", "ERROR: gethostbyname",
     {"サーバー名が見つかりません"}},
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class ErrorReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ErrorReasons, KeepTheLabelAndSayWhy)
{
    const ReasonCase& c = GetParam();
    testing::FakeUi ui;
    ui.password = "pw";
    ui.mode = c.mode;
    ui.server = c.server.empty() ? "127.0.0.1" : c.server;
    std::unique_ptr<ScriptedServer> server;
    if (c.script) {
        server = c.tlsServer ? std::make_unique<ScriptedServer>(c.script(), testsupport::TrustedLocalhostServer())
                             : std::make_unique<ScriptedServer>(c.script());
        ui.port = std::to_string(server->Port());
    } else {
        ui.port = "1"; // nothing listens on port 1 here
    }
    ListedMessages items;
    EXPECT_EQ(UpdateList(ui.run(), items), RunResult::kFailed);
    ASSERT_THAT(ui.errors, ElementsAre(c.label));
    std::vector<::testing::Matcher<std::string>> parts;
    for (const std::string& part : c.reason)
        parts.push_back(HasSubstr(part));
    EXPECT_THAT(ui.reasons.front(), AllOfArray(parts));
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorReasons, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mail
