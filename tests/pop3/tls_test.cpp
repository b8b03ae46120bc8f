// The TLS channel against real TLS servers on 127.0.0.1 with certificates
// made for the test: verification of the chain and of the name, SNI, the
// protocol floor, the statuses, and the handshake's time bound.

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "pop3/command.h"
#include "pop3/exchange.h"
#include "pop3/plain.h"
#include "pop3/tls.h"
#include "pop3/tls_test_hooks.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_test_setup.h"

namespace pop3test {
namespace {

using testsupport::CertRequest;
using testsupport::Error;
using testsupport::Millis;
using testsupport::Script;
using testsupport::ScriptedServer;
using testsupport::StepShown;
using pop3::Step;
using testsupport::TlsServerOptions;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kInit = StepShown(Step::kTlsInit);
// What a successful SockOpen adds to the events, after the load status and before the TLS ones.
// Tests compare whole sequences, so a missing, extra or swapped status fails.
const std::vector<std::string> kOpened = {StepShown(Step::kStart), StepShown(Step::kLookUp),
                                          StepShown(Step::kConnect)};
const std::string kConnecting = StepShown(Step::kTlsConnect);
const std::vector<std::string> kClosed = {StepShown(Step::kDisconnect), StepShown(Step::kEnd)};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// One TLS session as the mail layer runs it, up to a finished SslOpen.
struct Client {
    testsupport::RecordingFeedback ui;
    pop3::Connection conn;

    bool Open(const std::string& host, std::uint16_t port)
    {
        // Each step needs the one before it, and && stops at the first failure, so the events then
        // end with that step's error. A failed SslOpen leaves the socket open for Close().
        return pop3::SslInit(ui) && pop3::SockOpen(ui, conn, host, port) && pop3::SslOpen(ui, conn, host);
    }
    void Close()
    {
        // TLS ends while its socket still exists, so this comes before SockClose. Each part is
        // done only if still open, which lets the destructor call Close() again after a test has,
        // or after an Open() that stopped half-way.
        if (conn.Tls()) {
            pop3::SslClose(conn);
        }
        if (conn.IsOpen()) {
            pop3::SockClose(ui, conn);
        }
    }
    ~Client() { Close(); }
};

// ---- Verified handshakes ------------------------------------------------------

struct GoodCase {
    const char* name;
    std::string host;
    std::string sniSeen;
};

class VerifiedServer : public ::testing::TestWithParam<GoodCase> {};

TEST_P(VerifiedServer, HandshakeThenCommands)
{
    const GoodCase& c = GetParam();
    ScriptedServer server(Script().S("+OK ready").C("STAT").S("+OK 1 10").C("UIDL").Send("+ \r\n1 a\r\n.\r\n"),
                          testsupport::TrustedLocalhostServer());
    Client client;
    ASSERT_TRUE(client.Open(c.host, server.Port()));
    std::string answer;
    EXPECT_TRUE(client.conn.Tls());
    // An empty command sends nothing and only reads the answer, here the greeting, which must be
    // taken before STAT so that each later answer pairs with its command.
    EXPECT_TRUE(pop3::Command(client.conn, "", answer));
    EXPECT_EQ(answer, "+OK ready\r\n");
    EXPECT_TRUE(pop3::Command(client.conn, "STAT", answer));
    EXPECT_EQ(answer, "+OK 1 10\r\n");
    base::TextLines lines;
    EXPECT_TRUE(pop3::CommandLines(client.conn, "UIDL", lines));
    // The count takes in the status line and the closing dot: "+ ", "1 a" and "." make 3.
    EXPECT_EQ(lines.Count(), 3U);
    client.Close();

    const testsupport::ConnectionRecord seen = server.Connection(0);
    EXPECT_TRUE(seen.tlsHandshakeOk);
    EXPECT_EQ(seen.serverName, c.sniSeen);
    // The cipher depends on what both sides negotiate, so the expected status is built from the
    // server's record instead of a fixed name. Close() has to run first, as its two statuses
    // belong to the sequence.
    EXPECT_THAT(client.ui.events, ElementsAreArray(Concat({{kInit}, kOpened, {kConnecting},
                                                           {StepShown(Step::kCipher, seen.cipher)}, kClosed})));
    server.ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifiedServer,
                         ::testing::Values(GoodCase{"ByNameSendsServerName", "localhost", "localhost"},
                                           GoodCase{"ByIpLiteralSendsNoServerName", "127.0.0.1", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Refused servers ------------------------------------------------------------

struct BadCase {
    const char* name;
    TlsServerOptions (*server)();
    std::string host;
    std::string serverSees; // the server's view of why the handshake failed
};

// The name fits the host, which leaves the issuer as the reason for refusal; the makers below
// likewise spoil one thing each.
TlsServerOptions UntrustedCa()
{
    return testsupport::ServerWith("untrusted", CertRequest{{"localhost"}, {}, false, true});
}
TlsServerOptions OtherName() { return testsupport::ServerWith("other", CertRequest{{"mail.example.org"}, {}}); }
TlsServerOptions Expired()
{
    return testsupport::ServerWith("expired", CertRequest{{"localhost"}, {"127.0.0.1"}, true});
}
TlsServerOptions NameOnly() { return testsupport::ServerWith("name-only", CertRequest{{"localhost"}, {}}); }
TlsServerOptions OldProtocolsOnly()
{
    TlsServerOptions o = testsupport::TrustedLocalhostServer();
    o.minVersion = TLS1_VERSION;
    o.maxVersion = TLS1_1_VERSION;
    // Recent OpenSSL releases rule out TLS 1.0 and 1.1 at higher security levels; at 0 the server
    // can really offer them, and the refusal comes from the protocol mismatch.
    o.securityLevel = 0;
    return o;
}

class RefusedServer : public ::testing::TestWithParam<BadCase> {};

TEST_P(RefusedServer, HandshakeFailsBeforeAnyCommand)
{
    const BadCase& c = GetParam();
    ScriptedServer server(Script(), c.server());
    Client client;
    EXPECT_FALSE(client.Open(c.host, server.Port()));
    EXPECT_FALSE(client.conn.Tls());
    EXPECT_TRUE(client.conn.IsOpen()) << "the socket stays for the caller to close";
    client.Close();

    // No cipher status appears, since the handshake did not finish, and the closing statuses come
    // from the caller's Close(), not from the failed SslOpen.
    EXPECT_THAT(client.ui.events, ElementsAreArray(Concat({{kInit}, kOpened, {kConnecting},
                                                           {Error("OpenSSL.SslConnect", 3)}, kClosed})));
    const testsupport::ConnectionRecord seen = server.Connection(0);
    EXPECT_FALSE(seen.tlsHandshakeOk);
    // The error text tells the cases apart: without it, a certificate refused for its issuer would
    // also pass as the wrong-name case.
    EXPECT_THAT(seen.tlsError, HasSubstr(c.serverSees)) << "refused for another reason";
    EXPECT_THAT(seen.clientLines, IsEmpty());
    server.ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedServer,
                         ::testing::Values(BadCase{"UntrustedAuthority", UntrustedCa, "localhost", "unknown ca"},
                      BadCase{"WrongHostName", OtherName, "localhost", "bad certificate"},
                      BadCase{"ExpiredCertificate", Expired, "localhost", "certificate expired"},
                      BadCase{"IpLiteralNotInCertificate", NameOnly, "127.0.0.1", "bad certificate"},
                      BadCase{"OnlyTls10And11Offered", OldProtocolsOnly, "localhost", "unsupported protocol"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Bounds and the library's life ------------------------------------------------

TEST(TlsHandshake, SilentServerFailsAfterIdleTimeout)
{
    ScriptedServer server(Script().Silence()); // accepts TCP, never answers the hello
    Client client;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Open("localhost", server.Port()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the full wait was spent; the upper one leaves room for the
    // connect and a slow machine. With a time-out of 5000 ms the result must lie between 5 and 15
    // seconds.
    EXPECT_GT(elapsed, std::chrono::milliseconds(pop3::kIdleTimeoutMs));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3 * pop3::kIdleTimeoutMs));
    EXPECT_THAT(client.ui.events, ElementsAreArray(Concat({{kInit}, kOpened, {kConnecting},
                                                           {Error("OpenSSL.SslConnect", 3)}})));
    ASSERT_EQ(client.ui.failures.size(), 1U);
    EXPECT_EQ(client.ui.failures[0].tls.fact, pop3::TlsFact::kNoHandshakeAnswer);
}

TEST(TlsHandshake, UnusableSocketReportsBindingAndFreesEverything)
{
    testsupport::RecordingFeedback ui;
    ASSERT_TRUE(pop3::SslInit(ui));
    pop3::Connection conn; // never opened: no socket to bind to
    EXPECT_FALSE(pop3::SslOpen(ui, conn, "localhost"));
    EXPECT_FALSE(conn.Tls());
    // Binding comes before the connecting status is shown, so that status is absent and the error
    // follows the load status directly.
    EXPECT_THAT(ui.events, ElementsAreArray({kInit, Error("OpenSSL.SslSetFd", 3)}));
}

TEST(TlsLibrary, SecondSessionDoesNotLoadAgainButShowsInitStatus)
{
    ScriptedServer server(Script().S("+OK one").NextConnection().S("+OK two"), testsupport::TrustedLocalhostServer());
    std::string answer;
    Client first;
    ASSERT_TRUE(first.Open("localhost", server.Port()));
    EXPECT_TRUE(pop3::Command(first.conn, "", answer));
    first.Close();
    const int loads = pop3::testing::SslLoadCount();
    // The count belongs to the process, so its value after the first session is the baseline: if
    // it is 1 here, it must still be 1 after the second.
    EXPECT_GE(loads, 1);

    Client second;
    ASSERT_TRUE(second.Open("localhost", server.Port()));
    EXPECT_TRUE(pop3::Command(second.conn, "", answer));
    EXPECT_EQ(answer, "+OK two\r\n");
    second.Close();
    EXPECT_EQ(pop3::testing::SslLoadCount(), loads);
    EXPECT_EQ(second.ui.events.front(), kInit);
    server.ExpectComplete();
}

} // namespace
} // namespace pop3test
