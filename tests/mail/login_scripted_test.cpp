// The login against scripted servers: what each refusal does to the stored
// secret and says to the user, the token logins (XOAUTH2, OAUTHBEARER) and
// STLS in the TLS modes, each with the exact client transcript.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mail/cache_store.h"
#include "mail/fake_ui.h"
#include "mail/scratch_dir.h"
#include "mail/run.h"
#include "mail/stls.h"
#include "pop3/trace.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_test_setup.h"

namespace mail {
namespace {

using testsupport::Script;
using testsupport::ScriptedServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The digest in kApop is made from the time stamp in this greeting, so the two change together.
constexpr const char* kGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>";
constexpr const char* kApop = "APOP user c4c9334bac560ecc979e58001b3e22fb"; // with "tanstaaf"
// The two base64 constants below contain this token and the user name "user"; a change to either
// means computing both again.
constexpr const char* kToken = "ya29.secret-token";
// base64 of "user=user\x01auth=Bearer ya29.secret-token\x01\x01"
constexpr const char* kXoauth2 = "dXNlcj11c2VyAWF1dGg9QmVhcmVyIHlhMjkuc2VjcmV0LXRva2VuAQE=";
// base64 of "n,a=user,\x01auth=Bearer ya29.secret-token\x01\x01"
constexpr const char* kOauthBearer = "bixhPXVzZXIsAWF1dGg9QmVhcmVyIHlhMjkuc2VjcmV0LXRva2VuAQE=";
// base64 of {"status":"401","schemes":"bearer","scope":"https://mail.google.com/"}
constexpr const char* kErrorChallenge =
    "+ eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==";

// The window with a token, when a test gives one.
class TokenUi : public testing::FakeUi {
public:
    // Empty means the ordinary password prompt of FakeUi; a value makes AskCredential answer with
    // kToken for that mechanism.
    std::optional<TokenMechanism> mechanism;
    Credential AskCredential(const Account& account, std::string_view caption, std::string_view prompt) override
    {
        if (!mechanism)
            return FakeUi::AskCredential(account, caption, prompt);
        // The base method is skipped on this path, so the account asked for has to be recorded
        // here.
        promptedFor = account;
        return Credential::Token(base::Secret(kToken), *mechanism);
    }
};

// The fixture of all tests in this file. A test describes the server in a Script, points ui at it,
// and calls Update() once per run; ui then holds what the run reported: login outcomes, errors
// with their reasons, statuses and notices.
class LoginScripted : public ::testing::Test {
protected:
    // The remembered STLS accounts are kept outside the fixture and outlive a test. Cleared on
    // both sides, they cannot make a later test start with STLS because it happens to get the same
    // port.
    void SetUp() override { ForgetStlsAccounts(); }
    void TearDown() override { ForgetStlsAccounts(); }

    // A TLS mode against `server` on "localhost".
    void UseTls(const ScriptedServer& server, LoginMode mode)
    {
        // ThisAccount() is built from these fields, so UseTls comes before any RememberStls or
        // UsesStls.
        ui.server = "localhost";
        ui.port = std::to_string(server.Port());
        ui.mode = mode;
    }
    // Runs against the current ui.run(); a test that updates twice calls ui.NewRun() in between.
    RunResult Update() { return UpdateList(ui.run(), items); }
    // Must name the same server, port and user as the run itself, or a remembered account would
    // not match. std::stoi throws if the port is not a number, so the port has to be set first.
    Account ThisAccount() const { return Account{ui.server, static_cast<std::uint16_t>(std::stoi(ui.port)), ui.user}; }
    static testsupport::TlsServerOptions AfterStls()
    {
        testsupport::TlsServerOptions o = testsupport::TrustedLocalhostServer();
        // The server talks plain text first and changes to TLS where the script says StartTls().
        o.implicit = false;
        return o;
    }

    TokenUi ui;
    ListedMessages items;
};

// ---- what a refusal does to the stored password --------------------------------

struct RefusalCase {
    const char* name;
    // A function and not a Script: the table is shared and constant, while each server takes a
    // script of its own to use up.
    std::function<Script()> script;
    LoginOutcome outcome;
    const char* label;
    // Each part must occur somewhere in the first reason, so a row can check our words and the
    // server's text separately.
    std::vector<std::string> reason;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

Script RefusedPass(const char* answer)
{
    // USER is accepted, so the answer to PASS is the only thing that differs. QUIT is part of the
    // transcript: the client takes leave properly even after a refused login.
    return std::move(Script().S("+OK ready").C("USER user").S("+OK").C("PASS pw").S(answer).C("QUIT").S("+OK").Close());
}

// The label names the command that failed, USER or PASS. In the USER row the script has no PASS
// line, which is how the table states that the password stays unsent. After a closed connection no
// QUIT can follow, so that script ends at once.
const RefusalCase kRefusals[] = {
    {"AuthCodeForgetsThePassword", [] { return RefusedPass("-ERR [AUTH] Authentication failed."); },
     LoginOutcome::kRefused, "ERROR: PASS", {"正しくありません", "-ERR [AUTH] Authentication failed."}},
    {"PlainRefusalForgetsThePassword", [] { return RefusedPass("-ERR bad password"); }, LoginOutcome::kRefused,
     "ERROR: PASS", {"サーバーの応答: -ERR bad password"}},
    {"InUseKeepsIt", [] { return RefusedPass("-ERR [IN-USE] Mailbox locked by another session"); },
     LoginOutcome::kFailed, "ERROR: PASS", {"メールボックスは他のプログラムが使用中です", "Mailbox locked"}},
    {"LoginDelayKeepsIt", [] { return RefusedPass("-ERR [LOGIN-DELAY] too soon"); }, LoginOutcome::kFailed,
     "ERROR: PASS", {"時間をおいて", "too soon"}},
    {"SysTempKeepsIt", [] { return RefusedPass("-ERR [SYS/TEMP] database down"); }, LoginOutcome::kFailed,
     "ERROR: PASS", {"一時的な障害", "database down"}},
    {"SysPermKeepsIt", [] { return RefusedPass("-ERR [SYS/PERM] gone"); }, LoginOutcome::kFailed, "ERROR: PASS",
     {"管理者"}},
    {"RefusedUserNeverSendsThePassword",
     [] { return std::move(Script().S("+OK ready").C("USER user").S("-ERR no").C("QUIT").S("+OK").Close()); },
     LoginOutcome::kFailed, "ERROR: USER", {"-ERR no"}},
    {"ClosedAfterPassKeepsIt",
     [] { return std::move(Script().S("+OK ready").C("USER user").S("+OK").C("PASS pw").Close()); },
     LoginOutcome::kFailed, "ERROR: PASS", {"閉じました"}},
};

// Takes the parameter through WithParamInterface because LoginScripted is already a
// ::testing::Test; TestWithParam would bring in a second one.
class LoginRefusals : public LoginScripted, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoginRefusals, DecideTheStoredPasswordAndSayWhy)
{
    const RefusalCase& c = GetParam();
    ScriptedServer server(c.script(), testsupport::TrustedLocalhostServer());
    UseTls(server, LoginMode::kTlsUserPass);
    ui.password = "pw";
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    // Exactly one outcome: the window is told once per login what to do with the password.
    EXPECT_THAT(ui.logins, ElementsAre(c.outcome));
    // An ASSERT, so that the test stops before it reads front() of a list that may be empty.
    ASSERT_THAT(ui.errors, ElementsAre(c.label));
    for (const std::string& part : c.reason)
        EXPECT_THAT(ui.reasons.front(), HasSubstr(part));
}

INSTANTIATE_TEST_SUITE_P(Answers, LoginRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginScripted, ApopWithoutTimeStampIsSentAsBeforeButKeepsThePassword)
{
    // The greeting has no time stamp, and the APOP line is sent all the same.
    ScriptedServer server(std::move(Script().S("+OK hello").C("APOP user 4ee8b8faf80e70805fbe8e0168670f47")
                                        .S("-ERR [AUTH] Authentication failed.").C("QUIT").S("+OK").Close()));
    // No UseTls here: the connection stays plain and in FakeUi's default mode, for which the
    // script expects APOP.
    ui.port = std::to_string(server.Port());
    ui.password = "pw";
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    // After a normal password login this [AUTH] answer would be kRefused. Here the missing time
    // stamp may be the cause, so the password is not blamed.
    EXPECT_THAT(ui.logins, ElementsAre(LoginOutcome::kFailed));
    EXPECT_THAT(ui.reasons.front(), HasSubstr("APOP の時刻印がありません"));
}

// ---- token logins ----------------------------------------------------------------

Script EmptyMailbox(Script s)
{
    // Appends the rest of a successful run: an empty UIDL list leaves nothing to fetch, so QUIT
    // follows directly. The tests for logins use it to keep the mailbox out of the way.
    return std::move(s.C("UIDL").S("+OK").S(".").C("QUIT").S("+OK").Close());
}

// The login mode is read when the login is sent, not when the run starts: a
// TLS run started in the APOP mode logs in with USER and PASS once the form
// says so by then.
TEST_F(LoginScripted, LoginModeIsReadWhenTheLoginIsSent)
{
    // The greeting carries a time stamp, so APOP would be possible; only the changed mode explains
    // the USER line.
    ScriptedServer server(EmptyMailbox(std::move(Script().S(kGreeting).C("USER user").S("+OK").C("PASS pw")
                                                     .S("+OK"))),
                          testsupport::TrustedLocalhostServer());
    UseTls(server, LoginMode::kTlsApop);
    ui.password = "pw";
    // The status about connecting falls between the start of the run and the login, which makes it
    // the moment to change the form.
    ui.onStatus = [](testing::FakeUi& u) {
        if (u.statuses.back() == "サーバーに接続します")
            u.mode = LoginMode::kTlsUserPass;
    };
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_EQ(ui.run().Inputs().mode, LoginMode::kTlsApop) << "the run's own inputs stay as they were";
    EXPECT_THAT(ui.statuses, Contains("ログイン (Plain)"));
}

TEST_F(LoginScripted, Xoauth2InTwoLines)
{
    // The response is not put on the AUTH line: the client sends the mechanism alone, waits for
    // the "+ " and only then sends the token.
    ScriptedServer server(EmptyMailbox(std::move(Script().S("+OK ready").C("AUTH XOAUTH2").S("+ ").C(kXoauth2)
                                                     .S("+OK Logged in."))),
                          testsupport::TrustedLocalhostServer());
    UseTls(server, LoginMode::kTlsUserPass);
    ui.mechanism = TokenMechanism::kXoauth2;
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_THAT(ui.logins, ElementsAre(LoginOutcome::kAccepted));
    EXPECT_THAT(ui.statuses, Contains("ログイン (AUTH XOAUTH2)"));
}

TEST_F(LoginScripted, OauthBearerInTwoLines)
{
    // This server sends a bare "+" where the test above has "+ " with a space; both must count as
    // the request for the response.
    ScriptedServer server(EmptyMailbox(std::move(Script().S("+OK ready").C("AUTH OAUTHBEARER").S("+")
                                                     .C(kOauthBearer).S("+OK"))),
                          testsupport::TrustedLocalhostServer());
    UseTls(server, LoginMode::kTlsUserPass);
    ui.mechanism = TokenMechanism::kOauthBearer;
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.logins, ElementsAre(LoginOutcome::kAccepted));
}

struct ChallengeCase {
    const char* name;
    TokenMechanism mechanism;
    // Used twice: as the line the client must send and, after "ERROR: ", as the label of the
    // error.
    const char* command;
    const char* response;
    const char* errorAnswer; // what ends the exchange after the error challenge
};
void PrintTo(const ChallengeCase& c, std::ostream* os) { *os << c.name; }

class TokenRefusals : public LoginScripted, public ::testing::WithParamInterface<ChallengeCase> {};

// A refused token does not end in -ERR at once. The server first sends a challenge with the
// details, and its -ERR comes only after the client has answered that, so a client that stayed
// silent would wait for nothing. The reason shown joins three sources: the status from the
// challenge, our advice to sign in again, and the final -ERR line.
TEST_P(TokenRefusals, AnswerTheErrorChallengeAndReportItsStatus)
{
    const ChallengeCase& c = GetParam();
    ScriptedServer server(std::move(Script().S("+OK ready").C(c.command).S("+ ").C(c.response).S(kErrorChallenge)
                                        .C(c.errorAnswer).S("-ERR [AUTH] Invalid credentials").C("QUIT").S("+OK")
                                        .Close()),
                          testsupport::TrustedLocalhostServer());
    UseTls(server, LoginMode::kTlsUserPass);
    ui.mechanism = c.mechanism;
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.logins, ElementsAre(LoginOutcome::kTokenRefused));
    ASSERT_THAT(ui.errors, ElementsAre(std::string("ERROR: ") + c.command));
    EXPECT_THAT(ui.reasons.front(), HasSubstr("認証サーバーの状態: 401"));
    EXPECT_THAT(ui.reasons.front(), HasSubstr("ブラウザでサインイン"));
    EXPECT_THAT(ui.reasons.front(), HasSubstr("-ERR [AUTH] Invalid credentials"));
}

// The answer to the error challenge depends on the mechanism: an empty line for XOAUTH2, the fixed
// "AQ==" for OAUTHBEARER.
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, TokenRefusals,
    ::testing::Values(ChallengeCase{"Xoauth2SendsAnEmptyLine", TokenMechanism::kXoauth2, "AUTH XOAUTH2", kXoauth2, ""},
                      ChallengeCase{"OauthBearerSendsTheDummyResponse", TokenMechanism::kOauthBearer,
                                    "AUTH OAUTHBEARER", kOauthBearer, "AQ=="}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginScripted, MechanismNotOfferedIsATokenRefusal)
{
    // The refusal comes before any "+", so the token itself is never sent. It still counts as
    // kTokenRefused and not as kFailed.
    ScriptedServer server(std::move(Script().S("+OK ready").C("AUTH XOAUTH2").S("-ERR Unsupported authentication mechanism.")
                                        .C("QUIT").S("+OK").Close()),
                          testsupport::TrustedLocalhostServer());
    UseTls(server, LoginMode::kTlsUserPass);
    ui.mechanism = TokenMechanism::kXoauth2;
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.logins, ElementsAre(LoginOutcome::kTokenRefused));
}

TEST_F(LoginScripted, TokenIsNotSentInTheApopModes)
{
    // QUIT straight after the greeting: neither an AUTH nor an APOP line may come, although the
    // greeting has a time stamp.
    ScriptedServer server(std::move(Script().S(kGreeting).C("QUIT").S("+OK").Close()),
                          testsupport::TrustedLocalhostServer());
    UseTls(server, LoginMode::kTlsApop);
    ui.mechanism = TokenMechanism::kXoauth2;
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    // kFailed and not kTokenRefused, since no server has judged the token; the reason points to
    // the plain login mode instead.
    EXPECT_THAT(ui.logins, ElementsAre(LoginOutcome::kFailed));
    EXPECT_THAT(ui.reasons.front(), HasSubstr("平文でログイン"));
}

TEST_F(LoginScripted, TraceHidesTheTokenResponses)
{
    testing::ScratchDir dir;
    std::string error;
    const auto trace = pop3::Trace::Open((dir.path() / "trace.log").string(), error);
    // Without a trace the checks below would have no file to read, so the test ends here and shows
    // why the file did not open.
    ASSERT_NE(trace, nullptr) << error;
    // ui gets a bare pointer; trace keeps ownership and must live until Update() has returned.
    ui.trace = trace.get();
    ScriptedServer server(std::move(Script().S("+OK ready").C("AUTH XOAUTH2").S("+ ").C(kXoauth2).S(kErrorChallenge)
                                        .C("").S("-ERR [AUTH] no").C("QUIT").S("+OK").Close()),
                          testsupport::TrustedLocalhostServer());
    UseTls(server, LoginMode::kTlsUserPass);
    ui.mechanism = TokenMechanism::kXoauth2;
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    // The trace is still open at this point, so its lines have to be in the file before it is
    // closed.
    const std::string text = testing::ReadFile(dir.path() / "trace.log");
    EXPECT_THAT(text, HasSubstr("C: AUTH XOAUTH2\n"));
    // The masked line stands in place of the response, while the commands around it stay readable.
    EXPECT_THAT(text, HasSubstr("C: ***\n"));
    EXPECT_THAT(text, HasSubstr("C: QUIT\n"));
    EXPECT_THAT(text, HasSubstr("login user@localhost:" + ui.port));
    // Looks for the token both as sent and as plain text, because hiding one form would not hide
    // the other.
    EXPECT_THAT(text, Not(HasSubstr(kXoauth2)));
    EXPECT_THAT(text, Not(HasSubstr("secret-token")));
}

// ---- STLS --------------------------------------------------------------------------

Script StlsThenLogin(const char* greeting, const char* login, const char* pass)
{
    // CAPA appears twice on purpose: what was listed in plain text does not count after the
    // handshake, so the client has to ask again over TLS. No second greeting is sent there either.
    Script s;
    s.S(greeting).C("CAPA").S("+OK").S("USER").S("STLS").S(".").C("STLS").S("+OK Begin TLS").StartTls()
        .C("CAPA").S("+OK").S("USER").S(".").C(login);
    // A null pass means a login in one line, as with APOP. The "+OK" at the end then answers the
    // login line itself; otherwise it answers the PASS.
    if (pass != nullptr)
        s.S("+OK").C(pass);
    return EmptyMailbox(std::move(s.S("+OK")));
}

struct StlsCase {
    const char* name;
    LoginMode mode;
    // Sent before TLS starts. For APOP its time stamp still counts after the handshake, as no
    // other greeting follows.
    const char* greeting;
    const char* login;
    const char* pass;
    const char* password;
};
void PrintTo(const StlsCase& c, std::ostream* os) { *os << c.name; }

class StlsLogins : public LoginScripted, public ::testing::WithParamInterface<StlsCase> {};

TEST_P(StlsLogins, LogInOnlyOverTls)
{
    const StlsCase& c = GetParam();
    // The login lines stand behind StartTls() in the script, so a client that sent them in plain
    // text would break the transcript.
    ScriptedServer server(StlsThenLogin(c.greeting, c.login, c.pass), AfterStls());
    UseTls(server, c.mode);
    ui.password = c.password;
    RememberStls(ThisAccount()); // as port 110 would: that port cannot be listened on here
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_TRUE(server.Connection(0).tlsHandshakeOk);
    // One connection shows that the remembered account began with STLS directly, without first
    // trying implicit TLS on a connection of its own.
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StlsLogins,
    ::testing::Values(StlsCase{"UserPass", LoginMode::kTlsUserPass, "+OK ready", "USER user", "PASS pw", "pw"},
                      StlsCase{"ApopWithThePlainGreetingsTimeStamp", LoginMode::kTlsApop, kGreeting, kApop, nullptr,
                               "tanstaaf"}),
    [](const auto& info) { return std::string(info.param.name); });

// The capabilities read over TLS after STLS are the session's: no CAPA is
// asked again after the login, UIDL and LIST go out together when they say
// PIPELINING, and their limits reach the window once. A limit that waits for
// the login ("USER") makes the session ask once more after it.
struct StlsCapabilityCase {
    const char* name;
    const char* limitLine;  // in the CAPA over TLS
    // True for a limit marked "USER", whose real value is known only once the server knows who
    // logged in.
    bool askedAgain;        // a CAPA after the login
    const char* notice;
};
void PrintTo(const StlsCapabilityCase& c, std::ostream* os) { *os << c.name; }

class StlsCapabilities : public LoginScripted, public ::testing::WithParamInterface<StlsCapabilityCase> {};

TEST_P(StlsCapabilities, AreAskedOnceAndLetUidlAndListGoTogether)
{
    const StlsCapabilityCase& c = GetParam();
    Script s;
    // PIPELINING is listed only over TLS. The UIDL and LIST that follow without an answer in
    // between are therefore allowed by the second CAPA, not the first.
    s.S("+OK ready").C("CAPA").S("+OK").S("USER").S("STLS").S(".").C("STLS").S("+OK Begin TLS").StartTls()
        .C("CAPA").S("+OK").S("PIPELINING").S(c.limitLine).S(".").C("USER user").S("+OK").C("PASS pw").S("+OK")
        .C("UIDL").C("LIST").S("+OK").S("1 uid-one").S("2 uid-two").S(".").S("+OK").S("1 10").S("2 20").S(".");
    // The second value replaces the first: "EXPIRE 60 USER" before the login and "EXPIRE 30" after
    // it must give one notice, about 30 days. This CAPA comes after the lists and before the first
    // TOP.
    if (c.askedAgain)
        s.C("CAPA").S("+OK").S("PIPELINING").S("EXPIRE 30").S(".");
    // Both TOP commands go out before the first answer, the higher number first, so the answers
    // have to be matched in that order too.
    s.C("TOP 2 0").C("TOP 1 0").S("+OK").S("Subject: two").S(".").S("+OK").S("Subject: one").S(".")
        .C("QUIT").S("+OK").Close();
    ScriptedServer server(std::move(s), AfterStls());
    UseTls(server, LoginMode::kTlsUserPass);
    ui.password = "pw";
    testing::ScratchDir dir;
    // The script expects a TOP for both messages, which holds only while this cache knows neither
    // of them.
    CacheStore caches(dir.path());
    ui.caches = &caches;
    // Lets the run start in plain text, as the script does. It must follow UseTls, which sets the
    // port.
    RememberStls(ThisAccount());
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_THAT(ui.notices, ElementsAre(c.notice));
    ASSERT_EQ(items.size(), 2u);
    // The item at the front is message 2, and its stored text keeps the status line and the
    // closing dot.
    EXPECT_EQ(items[0]->header.Text(), "+OK\r\nSubject: two\r\n.\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Limits, StlsCapabilities,
    ::testing::Values(StlsCapabilityCase{"KnownBeforeTheLogin", "EXPIRE 30", false,
                                         "このサーバーは、受信したメールを 30 日後に削除します。"},
                      StlsCapabilityCase{"PerUserAskedAfterTheLogin", "EXPIRE 60 USER", true,
                                         "このサーバーは、受信したメールを 30 日後に削除します。"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StlsRefusalCase {
    const char* name;
    std::function<Script()> script;
    const char* reason;
};
void PrintTo(const StlsRefusalCase& c, std::ostream* os) { *os << c.name; }

// In each script the client's last line is CAPA or STLS and Silence follows, so no USER, PASS or
// even QUIT may come. Two suites use the table: once with STLS remembered, once after a plain
// greeting on the TLS port.
const StlsRefusalCase kStlsRefusals[] = {
    {"NoStlsInCapa",
     [] { return std::move(Script().S("+OK ready").C("CAPA").S("+OK").S("USER").S(".").Silence()); },
     "STLS（接続後の TLS 開始）に対応していません"},
    {"NoCapaAtAll", [] { return std::move(Script().S("+OK ready").C("CAPA").S("-ERR what?").Silence()); },
     "STLS（接続後の TLS 開始）に対応していません"},
    {"StlsRefused",
     [] {
         return std::move(Script().S("+OK ready").C("CAPA").S("+OK").S("STLS").S(".").C("STLS")
                              .S("-ERR [SYS/TEMP] no TLS today").Silence());
     },
     "STLS（接続後の TLS 開始）を断りました"},
    {"LineInjectedAfterItsOk",
     [] {
         // Send takes raw text with its own line ends, which puts both lines into one piece. The
         // second arrives in plain text before the handshake; if it stayed in the buffer, it would
         // later be read as if it had come through TLS.
         return std::move(Script().S("+OK ready").C("CAPA").S("+OK").S("STLS").S(".").C("STLS")
                              .Send("+OK Begin TLS\r\n+OK injected\r\n").Silence());
     },
     "余分なデータ"},
};

class StlsRefusals : public LoginScripted, public ::testing::WithParamInterface<StlsRefusalCase> {};

TEST_P(StlsRefusals, EndTheRunWithoutSendingTheUserOrPassword)
{
    ScriptedServer server(GetParam().script(), AfterStls());
    UseTls(server, LoginMode::kTlsUserPass);
    RememberStls(ThisAccount());
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete(); // Silence: any further line is a failure
    EXPECT_FALSE(server.Connection(0).tlsHandshakeOk);
    // The user was asked, as the prompt comes before the connection; the checks around this one
    // show that the answer went nowhere.
    EXPECT_FALSE(ui.promptedFor == std::nullopt);
    // No outcome is reported at all, so a stored password is neither confirmed nor dropped.
    EXPECT_THAT(ui.logins, IsEmpty());
    ASSERT_THAT(ui.errors, ElementsAre("ERROR: STLS"));
    EXPECT_THAT(ui.reasons.front(), HasSubstr(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(Servers, StlsRefusals, ::testing::ValuesIn(kStlsRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// One plain "+OK" on the TLS port (whatever sent it) followed by a failed
// STLS must not make the account start with STLS: the real TLS server would
// be out of reach for the program's life.
class PlainGreetingThenStlsFails : public LoginScripted, public ::testing::WithParamInterface<StlsRefusalCase> {};

TEST_P(PlainGreetingThenStlsFails, IsNotRemembered)
{
    // Two connections in one script. On the first the client expects TLS, meets a plain greeting
    // and closes, which AwaitClose waits for; the second is the new try with STLS, which then
    // fails as the row says.
    ScriptedServer server(std::move(Script().S("+OK plain POP3 here").AwaitClose().Append(GetParam().script())),
                          AfterStls());
    UseTls(server, LoginMode::kTlsUserPass);
    ui.password = "pw";
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_EQ(server.ConnectionCount(), 2u);
    EXPECT_THAT(ui.logins, IsEmpty());
    // Searches all reasons, so the test does not depend on how many errors the two tries report or
    // in which order.
    EXPECT_THAT(ui.reasons, Contains(HasSubstr(GetParam().reason)));
    EXPECT_FALSE(UsesStls(ThisAccount()));
}

INSTANTIATE_TEST_SUITE_P(Servers, PlainGreetingThenStlsFails, ::testing::ValuesIn(kStlsRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// An account remembered for STLS whose port speaks TLS first again (the
// server waits for the handshake, so no greeting comes): that run ends on the
// greeting's time-out and the next one reaches the server with implicit TLS.
TEST_F(LoginScripted, RememberedStlsIsForgottenWhenNoGreetingComes)
{
    ScriptedServer server(EmptyMailbox(std::move(Script().S("+OK ready").C("USER user").S("+OK").C("PASS pw")
                                                     .S("+OK"))),
                          testsupport::TrustedLocalhostServer());
    UseTls(server, LoginMode::kTlsUserPass);
    ui.password = "pw";
    // Puts the account into the outdated state: the client will wait for a plain greeting while
    // the server waits for a handshake.
    RememberStls(ThisAccount());
    EXPECT_EQ(Update(), RunResult::kFailed);
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: ERROR: 接続メッセージの取得"));
    // Forgotten already by the failed run itself. Otherwise the next run would wait in the same
    // way and never get to the server.
    EXPECT_FALSE(UsesStls(ThisAccount()));
    ui.NewRun();
    // Leaves only the second run's errors for the IsEmpty check below.
    ui.errors.clear();
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    ASSERT_EQ(server.ConnectionCount(), 2u);
    // The first connection never got as far as a handshake and the second did, which shows that
    // the way of connecting changed between the two runs.
    EXPECT_FALSE(server.Connection(0).tlsHandshakeOk);
    EXPECT_TRUE(server.Connection(1).tlsHandshakeOk);
}

TEST_F(LoginScripted, PlainServerOnATlsPortIsReachedAgainWithStlsAndRemembered)
{
    // Three connections: the plain greeting that gives the server away, the new try with STLS in
    // the same run, and the second run.
    ScriptedServer server(std::move(Script().S("+OK plain POP3 here").AwaitClose()
                                        .Append(StlsThenLogin("+OK ready", "USER user", "PASS pw"))
                                        .Append(StlsThenLogin("+OK ready", "USER user", "PASS pw"))),
                          AfterStls());
    UseTls(server, LoginMode::kTlsUserPass);
    ui.password = "pw";
    EXPECT_EQ(Update(), RunResult::kDone);
    EXPECT_THAT(ui.errors, IsEmpty());
    // The success over STLS is what makes the account remembered; the failed tries in
    // PlainGreetingThenStlsFails leave no trace.
    EXPECT_TRUE(UsesStls(ThisAccount()));
    // The next run starts with STLS at once.
    ui.NewRun();
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    // Two connections for the first run and one for the second. If the account had not been
    // remembered, the second run would have tried implicit TLS again and needed a fourth.
    EXPECT_EQ(server.ConnectionCount(), 3u);
    EXPECT_FALSE(server.Connection(0).tlsHandshakeOk);
    EXPECT_TRUE(server.Connection(1).tlsHandshakeOk);
    EXPECT_TRUE(server.Connection(2).tlsHandshakeOk);
}

} // namespace
} // namespace mail
