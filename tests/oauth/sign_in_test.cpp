// The sign-ins against a local authorization server: the browser sign-in
// with PKCE and its checked state, the sign-in with a code and its polling
// answers, renewal with rotation, and the bounds of every request.

#include <sys/prctl.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <optional>

#include "auth_server.h"
#include "browser_stand_in.h"
#include "event_loop.h"
#include "oauth/sign_in.h"
#include "oauth/token_answer.h"
#include "oauth/tokens.h"
#include "support/test_pki.h"

namespace {

using oauth::Failure;
using oauth::Flow;
using oauthtest::Answer;
using oauthtest::AuthServer;
using oauthtest::RunUntil;

// Everything Qt logged during a test, to check that no secret is among it.
QStringList g_messages;
// Qt takes the handler as a plain function pointer that can carry no object, so the messages go to
// a global list and not to a member of the fixture.
void Collect(QtMsgType, const QMessageLogContext&, const QString& text) { g_messages << text; }

// Everything a sign-in reports lands in these fields through the hooks: the result in outcome_,
// the address in shownAddress_ and the user code in shownCode_. The tests start a flow, let the
// event loop run until a field is filled, and then compare it with what server_ and browser_
// recorded. The hooks capture `this`, so a SignIn built with them must not outlive the fixture.
class SignInTest : public ::testing::Test {
protected:
    SignInTest() { previous_ = qInstallMessageHandler(Collect); }
    ~SignInTest() override
    {
        // This body runs before the members are destroyed, so what they log while closing goes to
        // the earlier handler. The list is emptied because it is global and would otherwise carry
        // one test's messages into the next.
        qInstallMessageHandler(previous_);
        g_messages.clear();
    }

    oauth::Profile Profile()
    {
        oauth::Profile p;
        p.name = QStringLiteral("Test");
        p.hosts = {QStringLiteral("pop.test")};
        p.authorizeUrl = server_.Url("authorize");
        p.tokenUrl = server_.Url("token");
        p.deviceUrl = server_.Url("devicecode");
        p.scope = QStringLiteral("mail offline_access");
        p.clientId = QStringLiteral("test-client");
        return p;
    }

    // Each call builds a fresh set, so a test can replace a single hook, as the listener tests do
    // with openBrowser, and keep the recording done by the others.
    oauth::SignIn::Hooks Hooks()
    {
        oauth::SignIn::Hooks hooks;
        hooks.openBrowser = [this](const QUrl& url) { return browser_.Open(url); };
        hooks.showAddress = [this](const QUrl& url) { shownAddress_ = url; };
        hooks.showCode = [this](const QString& code, const QUrl& url) {
            shownCode_ = code;
            shownAddress_ = url;
        };
        hooks.finished = [this](oauth::Outcome o) { outcome_.emplace(std::move(o)); };
        return hooks;
    }

    // Runs a sign-in to its end (at most `ms`).
    void Run(std::function<void(oauth::SignIn&)> start, oauth::Profile profile, oauth::Limits limits = {},
             int ms = 15000)
    {
        // The SignIn lives only as long as this call. Whatever a test looks at after Run must come
        // from the fixture's fields or from the server's records.
        oauth::SignIn signIn(network_, std::move(profile), Hooks(), limits);
        start(signIn);
        // The wait ends as soon as outcome_ holds a value, so outcome_ must be empty on entry; an
        // outcome left from an earlier run would satisfy it without any sign-in having finished. A
        // failed ASSERT here leaves Run only, and the calling test goes on.
        ASSERT_TRUE(RunUntil([this] { return outcome_.has_value(); }, ms));
    }
    void Run(Flow flow) { Run([flow](oauth::SignIn& s) { s.Start(flow); }, Profile()); }

    // Without an outcome this gives kCancelled, a value no test here expects, so a sign-in that
    // never reported fails the comparison instead of passing as kNone.
    Failure Got() const { return outcome_ ? outcome_->failure : Failure::kCancelled; }
    QString Access() const { return outcome_ ? QString::fromStdString(outcome_->tokens.accessToken.str()) : QString(); }

    // Looks for the literal text of each secret in each message collected since the fixture was
    // built, so it belongs at the end of a test, when the whole flow has had its chance to log.
    void ExpectNothingLogged(std::initializer_list<const char*> secrets)
    {
        for (const QString& message : g_messages)
            for (const char* secret : secrets)
                EXPECT_FALSE(message.contains(QLatin1String(secret))) << message.toStdString();
    }

    // Members are destroyed in reverse order, so the browser and the network manager go before the
    // server they talk to.
    AuthServer server_;
    QNetworkAccessManager network_;
    oauthtest::BrowserStandIn browser_;
    std::optional<oauth::Outcome> outcome_;
    // Two hooks write here: showAddress with the authorization address of the browser flow, and
    // showCode with the address where the user enters the code. Tests of the browser flow also
    // read the redirect listener's port out of it.
    QUrl shownAddress_;
    QString shownCode_;
    QtMessageHandler previous_ = nullptr;
};

// ---- the browser sign-in ------------------------------------------------------

TEST_F(SignInTest, BrowserSignInSendsAVerifierThatMatchesItsChallenge)
{
    Run(Flow::kBrowser);
    EXPECT_EQ(Got(), Failure::kNone) << outcome_->detail.toStdString();
    EXPECT_TRUE(server_.pkceChecked);
    EXPECT_EQ(Access(), QStringLiteral("access-from-code"));
    EXPECT_EQ(outcome_->tokens.refreshToken.str(), "refresh-from-code");
    EXPECT_EQ(outcome_->tokens.expiresIn, 3600);
    // The address is shown for copying, and it is the one the browser got.
    EXPECT_EQ(shownAddress_, browser_.opened);
    const QUrlQuery& asked = server_.lastAuthorize;
    EXPECT_EQ(asked.queryItemValue("client_id"), "test-client");
    EXPECT_EQ(asked.queryItemValue("response_type"), "code");
    EXPECT_EQ(asked.queryItemValue("scope", QUrl::FullyDecoded), "mail offline_access");
    // The state differs from one sign-in to the next, so only its length can be checked; 20
    // characters is the least accepted and a longer one passes too.
    EXPECT_GE(asked.queryItemValue("state").size(), 20);
    // The token request repeats the redirect address the browser came back to.
    ASSERT_EQ(server_.tokenRequests.size(), 1u);
    EXPECT_EQ(server_.tokenRequests[0].queryItemValue("redirect_uri", QUrl::FullyDecoded),
              asked.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    ExpectNothingLogged({"access-from-code", "refresh-from-code", oauthtest::kCode});
}

TEST_F(SignInTest, TheBrowserIsToldItCanCloseThePage)
{
    Run(Flow::kBrowser);
    // Run returns at the outcome, and the page may still be on its way to the browser then, hence
    // the second wait. The SignIn is already destroyed at this point, so its answer must reach the
    // browser all the same.
    ASSERT_TRUE(RunUntil([this] { return !browser_.page.isEmpty(); }));
    EXPECT_EQ(browser_.landedOn.host(), "127.0.0.1");
    // The Japanese text means "signed in".
    EXPECT_TRUE(browser_.page.contains(QStringLiteral("サインインしました"))) << browser_.page.toStdString();
}

TEST_F(SignInTest, EachSignInHasItsOwnStateAndVerifier)
{
    Run(Flow::kBrowser);
    // A copy, because the second sign-in overwrites lastAuthorize.
    const QUrlQuery first = server_.lastAuthorize;
    // Without this the second Run would take the first outcome for its own and stop waiting at
    // once.
    outcome_.reset();
    Run(Flow::kBrowser);
    EXPECT_NE(first.queryItemValue("state"), server_.lastAuthorize.queryItemValue("state"));
    EXPECT_NE(first.queryItemValue("code_challenge"), server_.lastAuthorize.queryItemValue("code_challenge"));
}

// What a stray client gets from the redirect listener: one answer to what
// it sent, or a closed connection for an endless request line.
QByteArray Exchange(quint16 port, const QByteArray& request)
{
    // The listener runs in this same process, so the socket must not block: RunUntil keeps the
    // event loop turning for both ends. The request is written before the connection stands, and
    // Qt holds it back until then. The exchange ends when the listener closes the connection, or
    // after 5 s with whatever arrived, and the last readAll picks up bytes that came in after the
    // final check.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    QByteArray got;
    RunUntil([&] {
        got += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 5000);
    return got + socket.readAll();
}

// The redirect listener's address in an authorization address.
QUrl RedirectOf(const QUrl& authorize)
{
    return QUrl(QUrlQuery(authorize).queryItemValue("redirect_uri", QUrl::FullyDecoded));
}

// The request line of the redirect the provider would send for `authorize`.
QByteArray GenuineRedirect(const QUrl& authorize)
{
    // The state is decoded here and encoded again for the request line, so that reserved
    // characters survive the trip: a state "a+b" goes out as "a%2Bb", where a bare plus could be
    // read as a space.
    const QString state = QUrlQuery(authorize).queryItemValue("state", QUrl::FullyDecoded);
    return "GET /?code=" + QByteArray(oauthtest::kCode) + "&state=" + QUrl::toPercentEncoding(state)
           + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

TEST_F(SignInTest, ARedirectWithAnotherStateIsRefusedAndTheGenuineOneStillSignsIn)
{
    server_.forcedState = QStringLiteral("forged-state");
    // Built by hand and not through Run, because the same SignIn has to live through the forged
    // redirect and then take the genuine one. The forged one is over once the browser has its
    // page; at that moment there must be neither an outcome nor a token request.
    oauth::SignIn signIn(network_, Profile(), Hooks());
    signIn.Start(Flow::kBrowser);
    ASSERT_TRUE(RunUntil([this] { return !browser_.page.isEmpty(); }));
    EXPECT_TRUE(browser_.page.contains(QStringLiteral("state"))) << browser_.page.toStdString();
    EXPECT_FALSE(outcome_.has_value()) << "a foreign redirect does not end the sign-in";
    EXPECT_TRUE(server_.tokenRequests.empty()) << "the code must not be exchanged";
    // The genuine redirect goes to the same port the forged one used, which also shows that the
    // listener stayed open after refusing.
    const QByteArray answer = Exchange(RedirectOf(shownAddress_).port(), GenuineRedirect(shownAddress_));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    ASSERT_TRUE(RunUntil([this] { return outcome_.has_value(); }));
    EXPECT_EQ(Got(), Failure::kNone);
    EXPECT_EQ(server_.tokenRequests.size(), 1u);
}

// The error counts as the user's refusal only when it belongs to this sign-in: the stray case
// ErrorWithAnotherState sends the same access_denied with a foreign state, gets a 400, and the
// sign-in goes on.
TEST_F(SignInTest, ARefusalInTheBrowserEndsTheSignIn)
{
    server_.authorizeError = QStringLiteral("access_denied");
    Run(Flow::kBrowser);
    EXPECT_EQ(Got(), Failure::kDenied);
    EXPECT_TRUE(server_.tokenRequests.empty());
}

// The system's table of listening TCP sockets, for the redirect's port: each
// local address (hex, as the kernel writes it) that listens on it.
QStringList ListenersOn(quint16 port)
{
    QStringList addresses;
    // The kernel writes the port as four upper-case hex digits, while arg() gives lower-case ones.
    // Port 8080 becomes ":1F90" and port 80 ":0050"; the leading colon makes the comparison cover
    // the whole port field.
    const QString hexPort = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file{QString::fromLatin1(table)};
        // A table that cannot be opened, such as tcp6 on a system without IPv6, is skipped and the
        // other one still counts.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            // Column 1 is the local address with its port, and column 3 the socket's state, where
            // 0A means listening. The heading has "st" in that column and drops out, and the size
            // check guards against the empty piece after the last newline. From "0100007F:1F90"
            // the address "0100007F" is kept.
            if (cols.size() > 3 && cols[3] == "0A" && QString::fromLatin1(cols[1]).endsWith(hexPort))
                addresses << QString::fromLatin1(cols[1]).section(QLatin1Char(':'), 0, 0);
        }
    }
    return addresses;
}

TEST_F(SignInTest, TheRedirectListenerListensOnLoopbackOnly)
{
    // A browser that never comes back: the listener stays up to be looked at.
    oauth::SignIn::Hooks hooks = Hooks();
    hooks.openBrowser = [](const QUrl&) { return true; };
    oauth::SignIn signIn(network_, Profile(), hooks);
    signIn.Start(Flow::kBrowser);
    // No event loop has run since Start, so this relies on showAddress being called before Start
    // returns.
    const QUrl redirect(QUrlQuery(shownAddress_).queryItemValue("redirect_uri", QUrl::FullyDecoded));
    ASSERT_EQ(redirect.host(), "127.0.0.1");
    const QStringList listeners = ListenersOn(redirect.port());
    ASSERT_FALSE(listeners.isEmpty());
    const QStringList loopback = {"0100007F", "00000000000000000000000001000000"};
    for (const QString& address : listeners)
        EXPECT_TRUE(loopback.contains(address)) << "listening on " << address.toStdString();
    signIn.Cancel();
    // The result is not used, since the next line checks the same condition; this only gives the
    // socket up to 2 s to disappear from the tables.
    RunUntil([&] { return ListenersOn(redirect.port()).isEmpty(); }, 2000);
    EXPECT_TRUE(ListenersOn(redirect.port()).isEmpty()) << "Cancel must stop the listener";
}

// A request to the listener from something other than the browser's
// genuine redirect, and the start of the answer it gets ("" for none).
struct StrayCase {
    const char* name;
    QByteArray request;
    const char* answer;
};

class StrayRequestTest : public SignInTest, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayRequestTest, IsAnsweredAndTheSignInGoesOn)
{
    QByteArray got;
    oauth::SignIn::Hooks hooks = Hooks();
    hooks.openBrowser = [&](const QUrl& url) {
        // The stray request is sent and answered from inside the openBrowser hook, before the
        // browser gets the address. The listener must therefore already accept connections when
        // the hook is called, and the genuine redirect comes second.
        got = Exchange(RedirectOf(url).port(), GetParam().request);
        return browser_.Open(url);
    };
    oauth::SignIn signIn(network_, Profile(), hooks);
    signIn.Start(Flow::kBrowser);
    ASSERT_TRUE(RunUntil([this] { return outcome_.has_value(); }));
    EXPECT_EQ(Got(), Failure::kNone) << "the genuine redirect still signs in";
    EXPECT_TRUE(got.startsWith(GetParam().answer)) << got.toStdString();
    // startsWith("") is true for any text, so a case that expects no answer needs this separate
    // check.
    if (*GetParam().answer == '\0') {
        EXPECT_TRUE(got.isEmpty()) << got.toStdString();
    }
    EXPECT_EQ(server_.tokenRequests.size(), 1u) << "only the genuine code is exchanged";
}

// Another path gets a 404, while a wrong method, a missing or foreign state, or something that is
// not HTTP gets a 400. EndlessRequestLine sends 20000 bytes without a line end and must be cut off
// without an answer.
INSTANTIATE_TEST_SUITE_P(
    Requests, StrayRequestTest,
    ::testing::Values(
        StrayCase{"Favicon", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
        StrayCase{"NoHttp", "\x16\x03\x01 not http\r\n", "HTTP/1.1 400"},
        StrayCase{"PostWithCode", "POST /?code=x&state=y HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        StrayCase{"CodeWithAnotherState", "GET /?code=forged&state=forged HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        StrayCase{"CodeWithoutState", "GET /?code=forged HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        StrayCase{"ErrorWithAnotherState", "GET /?error=access_denied&state=forged HTTP/1.1\r\n\r\n",
                  "HTTP/1.1 400"},
        StrayCase{"EndlessRequestLine", QByteArray(20000, 'A'), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignInTest, ProfileWithoutClientIdAsksForOne)
{
    oauth::Profile profile = Profile();
    profile.clientId.clear();
    Run([](oauth::SignIn& s) { s.Start(Flow::kBrowser); }, profile);
    EXPECT_EQ(Got(), Failure::kNoClientId);
    EXPECT_TRUE(browser_.opened.isEmpty());
}

// ---- the sign-in with a code --------------------------------------------------

struct DeviceCase {
    const char* name;
    // The token endpoint gives these answers in order, one for each poll, so their number is also
    // the number of polls the test expects.
    std::vector<Answer> polls;
    Failure expected;
};

class DeviceFlowTest : public SignInTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceFlowTest, PollsUntilTheServerDecides)
{
    // An interval of 1 keeps the test short; without that field RFC 8628 has the client wait 5 s
    // between polls.
    server_.deviceAnswer = {200, R"({"device_code":"dev-secret-code","user_code":"ABCD-EFGH",)"
                                 R"("verification_uri":"https://login.example/device","expires_in":60,"interval":1})"};
    server_.tokenAnswers.assign(GetParam().polls.begin(), GetParam().polls.end());
    Run([](oauth::SignIn& s) { s.Start(Flow::kDevice); }, Profile(), {}, 20000);
    EXPECT_EQ(Got(), GetParam().expected);
    EXPECT_EQ(shownCode_, "ABCD-EFGH");
    EXPECT_EQ(shownAddress_, QUrl("https://login.example/device"));
    EXPECT_EQ(server_.tokenRequests.size(), GetParam().polls.size()) << "one poll per answer, none after the end";
    for (const QUrlQuery& poll : server_.tokenRequests) {
        EXPECT_EQ(poll.queryItemValue("grant_type", QUrl::FullyDecoded), "urn:ietf:params:oauth:grant-type:device_code");
        EXPECT_EQ(poll.queryItemValue("device_code"), "dev-secret-code");
    }
    ExpectNothingLogged({"dev-secret-code", "access-by-code"});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeviceFlowTest,
    ::testing::Values(
        DeviceCase{"PendingThenTokens",
                   {AuthServer::Error("authorization_pending"), AuthServer::Tokens("access-by-code", "r")},
                   Failure::kNone},
        DeviceCase{"Denied", {AuthServer::Error("authorization_pending"), AuthServer::Error("access_denied")},
                   Failure::kDenied},
        DeviceCase{"Expired", {AuthServer::Error("expired_token")}, Failure::kExpired},
        DeviceCase{"OtherError", {AuthServer::Error("invalid_client", 401)}, Failure::kServerError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignInTest, SlowDownWidensThePollInterval)
{
    server_.deviceAnswer = {200, R"({"device_code":"d","user_code":"C","verification_uri":"https://x.example/d",)"
                                 R"("expires_in":60,"interval":1})"};
    server_.tokenAnswers = {AuthServer::Error("slow_down"), AuthServer::Error("authorization_pending"),
                            AuthServer::Tokens("a", nullptr)};
    // The waits add up to 1 + 6 + 6 = 13 s, too close to Run's usual 15 s, so the bound is raised
    // to 30 s.
    Run([](oauth::SignIn& s) { s.Start(Flow::kDevice); }, Profile(), {}, 30000);
    EXPECT_EQ(Got(), Failure::kNone);
    ASSERT_EQ(server_.tokenRequestMs.size(), 3u);
    // 1 s before slow_down, 1 + 5 s after it (RFC 8628 section 3.5), both times.
    EXPECT_GE(server_.tokenRequestMs[1] - server_.tokenRequestMs[0], 5900);
    // The second gap follows an ordinary authorization_pending, so it shows that the wider
    // interval stays in force and is not used just once. The bound of 5900 leaves 100 ms below the
    // full 6000 for timer inaccuracy.
    EXPECT_GE(server_.tokenRequestMs[2] - server_.tokenRequestMs[1], 5900);
}

TEST_F(SignInTest, ADeviceAnswerWithoutAnHttpsAddressIsRefused)
{
    // The missing expires_in and interval are not what gets this refused: DeviceUriTest's bodies
    // lack both and are taken with an https address.
    server_.deviceAnswer = {200, R"({"device_code":"d","user_code":"C","verification_uri":"http://evil.example/"})"};
    Run(Flow::kDevice);
    EXPECT_EQ(Got(), Failure::kBadAnswer);
    EXPECT_TRUE(shownCode_.isEmpty());
}

TEST_F(SignInTest, ADeviceAnswerWithALoopbackHttpAddressIsShown)
{
    // As loopback http endpoints are allowed, so is a loopback address to
    // enter the code at (a local test server, or a proxy on this machine).
    server_.deviceAnswer = {200, R"({"device_code":"d","user_code":"C","interval":1,)"
                                 R"("verification_uri":"http://127.0.0.1:8080/device"})"};
    server_.tokenAnswers = {AuthServer::Tokens("a", nullptr)};
    Run(Flow::kDevice);
    EXPECT_EQ(Got(), Failure::kNone) << outcome_->detail.toStdString();
    EXPECT_EQ(shownAddress_, QUrl("http://127.0.0.1:8080/device"));
}

// One verification address (and complete address, "-" for none) in a device
// answer, and whether the answer is taken.
struct DeviceUriCase {
    const char* name;
    const char* uri;
    const char* complete;
    bool taken;
};

class DeviceUriTest : public ::testing::TestWithParam<DeviceUriCase> {};

TEST_P(DeviceUriTest, FollowsTheEndpointsRule)
{
    const DeviceUriCase& c = GetParam();
    // The address goes into the JSON as it stands, so a case must not contain quotes or
    // backslashes. The closing brace is added only in the call below, after the optional second
    // field.
    QByteArray body = R"({"device_code":"d","user_code":"C","verification_uri":")" + QByteArray(c.uri) + '"';
    // "-" leaves the field out, while an empty string writes it with an empty value. The
    // difference matters: a missing complete address is accepted, an empty one makes the whole
    // answer invalid.
    if (std::string(c.complete) != "-")
        body += R"(,"verification_uri_complete":")" + QByteArray(c.complete) + '"';
    const std::optional<oauth::DeviceAnswer> answer = oauth::ReadDeviceAnswer(body + '}');
    EXPECT_EQ(answer.has_value(), c.taken);
    if (answer && std::string(c.complete) != "-") {
        EXPECT_EQ(answer->verificationUriComplete, QUrl(QLatin1String(c.complete)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, DeviceUriTest,
    ::testing::Values(DeviceUriCase{"Https", "https://login.example/device", "-", true},
                      DeviceUriCase{"LoopbackHttp", "http://127.0.0.1:9/d", "-", true},
                      DeviceUriCase{"LocalhostHttp", "http://localhost/d", "-", true},
                      DeviceUriCase{"Ipv6LoopbackHttp", "http://[::1]:9/d", "-", true},
                      DeviceUriCase{"HttpElsewhere", "http://login.example/device", "-", false},
                      DeviceUriCase{"HttpToALookAlikeHost", "http://127.0.0.1.evil.example/d", "-", false},
                      DeviceUriCase{"WithAPassword", "https://u:p@login.example/d", "-", false},
                      DeviceUriCase{"OtherScheme", "javascript:alert(1)", "-", false},
                      DeviceUriCase{"Empty", "", "-", false},
                      DeviceUriCase{"CompleteHttps", "https://l.example/d", "https://l.example/d?c=C", true},
                      DeviceUriCase{"CompleteLoopbackHttp", "http://127.0.0.1/d", "http://127.0.0.1/d?c=C", true},
                      DeviceUriCase{"CompleteHttpElsewhere", "https://l.example/d", "http://l.example/d?c=C", false},
                      DeviceUriCase{"CompleteEmpty", "https://l.example/d", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- renewal --------------------------------------------------------------------

struct RefreshCase {
    const char* name;
    Answer answer;
    Failure expected;
    const char* refreshAfter; // what the store holds afterwards
};

class RefreshTest : public SignInTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshTest, KeepsTheNewestRefreshToken)
{
    oauth::TokenStore store;
    store.KeepRefresh("key", base::Secret("old-refresh"));
    server_.tokenAnswers = {GetParam().answer};
    // Refresh gives a pointer that is null for an unknown key; the KeepRefresh above makes it
    // valid to dereference here.
    Run([&](oauth::SignIn& s) { s.Refresh(*store.Refresh("key")); }, Profile());
    EXPECT_EQ(Got(), GetParam().expected);
    ASSERT_EQ(server_.tokenRequests.size(), 1u);
    EXPECT_EQ(server_.tokenRequests[0].queryItemValue("grant_type"), "refresh_token");
    EXPECT_EQ(server_.tokenRequests[0].queryItemValue("refresh_token"), "old-refresh");
    // What the window does with the outcome.
    if (Got() == Failure::kNone)
        store.Keep("key", outcome_->tokens);
    else if (Got() == Failure::kInvalidGrant)
        store.Forget("key");
    const base::Secret* kept = store.Refresh("key");
    EXPECT_EQ(kept ? kept->str() : std::string("(none)"), GetParam().refreshAfter);
}

// In NotRotated the answer brings no refresh token, and keeping it must not erase the old one.
// Only invalid_grant discards the stored token; after a passing 503 it is still there for another
// try.
INSTANTIATE_TEST_SUITE_P(
    Answers, RefreshTest,
    ::testing::Values(RefreshCase{"Rotated", AuthServer::Tokens("a2", "new-refresh"), Failure::kNone, "new-refresh"},
                      RefreshCase{"NotRotated", AuthServer::Tokens("a2", nullptr), Failure::kNone, "old-refresh"},
                      RefreshCase{"Revoked", AuthServer::Error("invalid_grant"), Failure::kInvalidGrant, "(none)"},
                      RefreshCase{"ServerTrouble", AuthServer::Error("temporarily_unavailable", 503),
                                  Failure::kServerError, "old-refresh"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenStoreTest, AnAccessTokenIsNotUsedInItsLastMinute)
{
    oauth::TokenStore store;
    oauth::TokenAnswer lasting;
    lasting.accessToken.Append("long");
    lasting.expiresIn = 3600;
    store.Keep("a", lasting);
    oauth::TokenAnswer ending;
    ending.accessToken.Append("short");
    // With 59 s left the token counts as used up from the start, so Access gives null even though
    // it has not yet expired. The one with 3600 s is handed out until ForgetAccess removes it.
    ending.expiresIn = 59;
    store.Keep("b", ending);
    ASSERT_NE(store.Access("a"), nullptr);
    EXPECT_EQ(store.Access("a")->str(), "long");
    EXPECT_EQ(store.Access("b"), nullptr);
    store.ForgetAccess("a");
    EXPECT_EQ(store.Access("a"), nullptr);
}

// ---- bounds --------------------------------------------------------------------

TEST_F(SignInTest, ATooLargeAnswerIsCutOff)
{
    // The body is well-formed JSON with a 2 MiB token, so its size is the only reason to refuse
    // it. Run gets no limits here, which means the default ones have to stop it.
    server_.tokenAnswers = {{200, "{\"access_token\":\"" + QByteArray(2 * 1024 * 1024, 'x') + "\"}"}};
    Run([](oauth::SignIn& s) { s.Refresh(base::Secret("r")); }, Profile());
    EXPECT_EQ(Got(), Failure::kTooLarge);
}

TEST_F(SignInTest, ASilentServerIsGivenUpOnInTime)
{
    server_.tokenAnswers = {{200, {}, true}};
    QElapsedTimer clock;
    clock.start();
    // The request may take 500 ms. The check below allows 5000 ms, which leaves room for a slow
    // machine and still lies well under the 15 s after which Run itself would give up.
    Run([](oauth::SignIn& s) { s.Refresh(base::Secret("r")); }, Profile(), {500, 1024 * 1024});
    EXPECT_EQ(Got(), Failure::kTimedOut);
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(SignInTest, APlainHttpEndpointElsewhereIsNeverContacted)
{
    oauth::Profile profile = Profile();
    profile.tokenUrl = QStringLiteral("http://192.0.2.1:%1/token").arg(server_.Port());
    Run([](oauth::SignIn& s) { s.Refresh(base::Secret("r")); }, profile);
    EXPECT_EQ(Got(), Failure::kRefusedUrl);
    EXPECT_EQ(server_.connections, 0);
}

TEST_F(SignInTest, CancelStopsTheRequestAndReportsNothing)
{
    server_.tokenAnswers = {{200, {}, true}};
    {
        oauth::SignIn signIn(network_, Profile(), Hooks());
        signIn.Refresh(base::Secret("r"));
        // Cancel has to meet a request that is really under way, so the test waits until the
        // server has received it.
        ASSERT_TRUE(RunUntil([this] { return server_.tokenRequests.size() == 1; }));
        signIn.Cancel();
    }
    // The condition is never true, so the event loop simply runs for 300 ms to give a late report
    // the chance to show up.
    RunUntil([] { return false; }, 300);
    EXPECT_FALSE(outcome_.has_value());
}

// A network manager that keeps a share of every form Qt is given to upload.
class FormSpy : public QNetworkAccessManager {
public:
    std::vector<QByteArray> forms;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override
    {
        // Requests without a body, or with one that is not a QBuffer, give null here and are
        // passed on without being recorded.
        if (auto* buffer = qobject_cast<QBuffer*>(data))
            forms.push_back(buffer->buffer()); // shares Qt's bytes, no copy
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

// The refresh token reaches Qt's upload buffer; once the answer is in, the
// bytes Qt holds are wiped, not only a copy of them.
TEST_F(SignInTest, TheSentFormIsWipedWhereQtHoldsIt)
{
    FormSpy spy;
    std::optional<oauth::Outcome> outcome;
    oauth::SignIn::Hooks hooks;
    hooks.finished = [&](oauth::Outcome o) { outcome.emplace(std::move(o)); };
    oauth::SignIn signIn(spy, Profile(), hooks);
    signIn.Refresh(base::Secret("refresh-to-wipe-42"));
    ASSERT_TRUE(RunUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->failure, Failure::kNone);
    ASSERT_EQ(server_.tokenRequests.size(), 1u);
    EXPECT_EQ(server_.tokenRequests[0].queryItemValue("refresh_token"), "refresh-to-wipe-42");
    ASSERT_EQ(spy.forms.size(), 1u) << "Qt was given a buffer";
    // A const reference, so that looking at the bytes does not detach them either.
    const QByteArray& held = spy.forms[0];
    EXPECT_FALSE(held.contains("refresh-to-wipe-42"));
    EXPECT_EQ(held.count('\0'), held.size()) << "all of it wiped";
}

TEST_F(SignInTest, ASignInKeepsTheProcessOutOfCoreDumps)
{
    oauth::SignIn signIn(network_, Profile(), Hooks());
    // Nothing has been started, so the flag must already be 0 without any request. It belongs to
    // the whole process, not to the one object.
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

// ---- certificates ----------------------------------------------------------------

// An HTTPS token endpoint on 127.0.0.1, with a certificate from the CA the
// tests trust through SSL_CERT_FILE, or from one nobody trusts.
class TlsEndpointTest : public ::testing::TestWithParam<bool> {
protected:
    // The old value is read in the initializer list, before the body overwrites the variable. pki_
    // is declared first and so already exists when its CA file is asked for.
    TlsEndpointTest() : oldCertFile_(qgetenv("SSL_CERT_FILE")) { qputenv("SSL_CERT_FILE", pki_.TrustedCaFile().c_str()); }
    ~TlsEndpointTest() override { qputenv("SSL_CERT_FILE", oldCertFile_); }

    testsupport::TestPki pki_;
    QByteArray oldCertFile_;
};

TEST_P(TlsEndpointTest, TrustsOnlyTheCertificatesOpenSslWould)
{
    const bool trusted = GetParam();
    testsupport::CertRequest request;
    // The endpoint is reached by its address, so the certificate must name that address. Both
    // cases have it, which leaves the issuer as the only difference between them.
    request.ipAddresses = {"127.0.0.1"};
    request.untrustedIssuer = !trusted;
    const testsupport::CertFiles files = pki_.Issue(trusted ? "good" : "bad", request);
    AuthServer server(QString::fromStdString(files.certFile), QString::fromStdString(files.keyFile));
    oauth::Profile profile;
    profile.tokenUrl = server.Url("token");
    profile.clientId = QStringLiteral("c");
    QNetworkAccessManager network;
    std::optional<oauth::Outcome> outcome;
    oauth::SignIn::Hooks hooks;
    hooks.finished = [&](oauth::Outcome o) { outcome.emplace(std::move(o)); };
    oauth::SignIn signIn(network, profile, hooks);
    signIn.Refresh(base::Secret("r"));
    ASSERT_TRUE(RunUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->failure, trusted ? Failure::kNone : Failure::kNetwork) << outcome->detail.toStdString();
    // The handshake comes before any HTTP, so with the untrusted issuer the server never sees the
    // form with the refresh token.
    EXPECT_EQ(server.tokenRequests.size(), trusted ? 1u : 0u) << "nothing is sent over an unverified channel";
}

INSTANTIATE_TEST_SUITE_P(Issuers, TlsEndpointTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "TrustedCa" : "UntrustedCa"; });

} // namespace
