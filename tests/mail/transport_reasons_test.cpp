// Why a transport step failed, as the user reads it: the step's label stays
// the first line, and the reason below it (put into words by mail/messages
// from the transport's facts) names what went wrong with the facts the user
// needs (the certificate's issuer, names or dates, the name typed, the
// protocol, the port, the time waited). Real servers on loopback, so that the
// facts are the ones the TLS library and the system really give.

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "pop3/command.h"
#include "pop3/plain.h"
#include "mail/messages.h"
#include "pop3/tls.h"
#include "tests/pop3/listeners.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_test_setup.h"

namespace pop3test {
namespace {


using testsupport::CertRequest;
using testsupport::Error;
using testsupport::Script;
using testsupport::ScriptedServer;
using testsupport::TlsServerOptions;
using ::testing::AllOfArray;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The peer a case connects to.
enum class Peer {
    kTlsServer,       // a TLS server with the case's certificate and limits
    kPlainServer,     // a plain server playing the case's script
    kClosedPort,      // nobody listening
    kNone,            // the host name does not resolve
};

// One row of the table. `tls` is called only for kTlsServer and `script` only for the two server
// peers, so a row may leave nullptr in a pointer its peer does not use, as RefusedConnection does
// with both. An empty `command` chooses the branch where opening must fail; otherwise opening must
// succeed and the command must fail.
struct ReasonCase {
    const char* name;
    Peer peer;
    TlsServerOptions (*tls)(); // kTlsServer
    Script (*script)();        // kPlainServer, and the TLS server's script
    // Goes to SockOpen and SslOpen alike, so in a TLS row it is both the address to reach and the
    // name expected in the certificate.
    std::string host;
    bool startTls;       // SslOpen after SockOpen
    std::string command; // when set, the failure is this command's (after the greeting); "" = the open's
    std::string label;   // what the open reports ("{port}" = the port); "" = nothing reported
    // Each entry must occur somewhere in the reason once its marks are filled in; their order in
    // the text is not checked.
    std::vector<std::string> reasonHas; // "{notBefore}", "{notAfter}": the server certificate's dates
};

// ---- servers ------------------------------------------------------------------

TlsServerOptions UntrustedIssuer()
{
    // The certificate does name localhost, the host its row connects to, which leaves the issuer
    // as the thing to complain about.
    return testsupport::ServerWith("reason-untrusted", CertRequest{{"localhost"}, {}, false, true});
}
TlsServerOptions SelfSigned()
{
    // Both the name and the loopback address are covered, so a name mismatch cannot hide the
    // self-signature.
    CertRequest request{{"localhost"}, {"127.0.0.1"}};
    request.selfSigned = true;
    return testsupport::ServerWith("reason-self-signed", request);
}
TlsServerOptions OtherNames()
{
    // Neither name is localhost and no address is listed; the row expects both names back in the
    // reason, beside the one typed.
    return testsupport::ServerWith("reason-other-names", CertRequest{{"mail.example.org", "pop.example.org"}, {}});
}
TlsServerOptions OtherAddress()
{
    return testsupport::ServerWith("reason-other-address", CertRequest{{"mail.example.org"}, {"10.0.0.1"}});
}
TlsServerOptions Expired()
{
    return testsupport::ServerWith("reason-expired", CertRequest{{"localhost"}, {"127.0.0.1"}, true});
}
TlsServerOptions NotYetValid()
{
    CertRequest request{{"localhost"}, {"127.0.0.1"}};
    request.notYetValid = true;
    return testsupport::ServerWith("reason-not-yet-valid", request);
}
TlsServerOptions OldProtocolsOnly()
{
    // Starts from the trusted setup, so that the protocol version is the only obstacle left.
    TlsServerOptions o = testsupport::TrustedLocalhostServer();
    o.minVersion = TLS1_VERSION;
    o.maxVersion = TLS1_1_VERSION;
    // OpenSSL 3 permits TLS 1.0 and 1.1 only at security level 0; at a higher level the server
    // itself could not speak the versions set above.
    o.securityLevel = 0;
    return o;
}
// For rows whose handshake must succeed, so that the failure comes later, in the middle of an
// answer.
TlsServerOptions Trusted() { return testsupport::TrustedLocalhostServer(); }

// For handshakes that fail on the certificate or the protocol version, before any POP3 line is
// exchanged.
Script Nothing() { return Script(); }
// The greeting arrives in plain text where a client that starts TLS at once expects a handshake
// answer.
Script Greets() { return Script().S("+OK ready"); }
Script ClosesAtOnce() { return Script().Close(); }
Script SilentAfterStat() { return Script().S("+OK ready").C("STAT").Silence(); }
// The answer starts well but lacks its closing "." line, so the reader still wants more when the
// connection ends.
Script ClosesMidAnswer() { return Script().S("+OK ready").C("RETR 1").Send("+OK\r\nSubject: hi\r\n").Close(); }
// Same half answer as above, but ended by a reset, which the client sees as a system error and not
// as an orderly end.
Script ResetsMidAnswer() { return Script().S("+OK ready").C("RETR 1").Send("+OK\r\nSubject: hi\r\n").Reset(); }
// The escape byte is there to check that the reason shows it as the four visible characters \x1B.
Script RefusesStat() { return Script().S("+OK ready").C("STAT").S("-ERR [SYS/TEMP] busy\x1B[2J"); }

// "YYYY-MM-DD HH:MM UTC" of a certificate's validity bounds.
std::pair<std::string, std::string> Dates(const std::string& certFile)
{
    // Stays a pair of empty strings when the file cannot be opened or holds no readable
    // certificate.
    std::pair<std::string, std::string> dates;
    FILE* f = std::fopen(certFile.c_str(), "r");
    if (f == nullptr) {
        return dates;
    }
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    const auto text = [](const ASN1_TIME* t) {
        // ASN1_TIME_to_tm gives the time in GMT, so the literal "UTC" in the format is right
        // without any zone conversion. The result is 20 characters and fits the buffer; a time
        // that cannot be converted gives an empty string.
        std::tm tm{};
        char out[32] = {};
        if (ASN1_TIME_to_tm(t, &tm) == 1) {
            std::strftime(out, sizeof out, "%Y-%m-%d %H:%M UTC", &tm);
        }
        return std::string(out);
    };
    if (cert != nullptr) {
        // The get0 calls return pointers into the certificate, so the texts must be made before
        // X509_free and the pointers are not freed on their own.
        dates = {text(X509_get0_notBefore(cert)), text(X509_get0_notAfter(cert))};
        X509_free(cert);
    }
    return dates;
}

// Replaces each mark wherever it occurs: with port 110, "connect, port = {port}" has its mark at
// offset 16 and becomes "connect, port = 110". The search starts again from the front after each
// replacement, so a value must not contain its own mark or the loop would not end.
std::string Filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [mark, value] : values) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

class FailureReason : public ::testing::TestWithParam<ReasonCase> {};

// Starts the row's peer, opens the connection and takes the reason from one of two places: a
// failed open leaves it in the feedback's `failures`, a failed command returns it in its Result.
TEST_P(FailureReason, LabelFirstThenWhy)
{
    const ReasonCase& c = GetParam();
    // Made once and kept, because the server runs on these options and Dates reads the same
    // certificate file; it stays empty for a plain server.
    std::optional<TlsServerOptions> tls;
    if (c.peer == Peer::kTlsServer) {
        tls = c.tls();
    }
    std::unique_ptr<ScriptedServer> server;
    // Kept only for kNone, where the name lookup fails before a port matters; the other peers
    // replace it.
    std::uint16_t port = 110;
    if (c.peer == Peer::kTlsServer || c.peer == Peer::kPlainServer) {
        server = std::make_unique<ScriptedServer>(c.script(), tls);
        port = server->Port();
    } else if (c.peer == Peer::kClosedPort) {
        port = ClosedPort();
    }
    const auto [notBefore, notAfter] = tls ? Dates(tls->certFile) : std::pair<std::string, std::string>{};
    const std::vector<std::pair<std::string, std::string>> values = {
        {"{port}", std::to_string(port)}, {"{notBefore}", notBefore}, {"{notAfter}", notAfter}};

    testsupport::RecordingFeedback ui;
    pop3::Connection conn;
    if (c.startTls) {
        ASSERT_TRUE(pop3::SslInit(ui));
    }
    bool opened = pop3::SockOpen(ui, conn, c.host, port);
    // TLS starts only on an open socket, and `opened` then holds the result of the last step
    // tried.
    if (opened && c.startTls) {
        opened = pop3::SslOpen(ui, conn, c.host);
    }
    std::string reason;
    if (c.command.empty()) {
        EXPECT_FALSE(opened);
        EXPECT_THAT(ui.events, ::testing::Contains(Error(Filled(c.label, values), 3)));
        // Must be an ASSERT, since front() below needs an element.
        ASSERT_THAT(ui.failures, ElementsAre(::testing::_)) << "one failure, one reason";
        reason = mail::Reason(ui.failures.front());
    } else {
        ASSERT_TRUE(opened);
        std::string answer;
        // Takes the greeting first; otherwise "+OK ready" would be read as the answer to the row's
        // command.
        ASSERT_TRUE(pop3::Command(conn, "", answer));
        base::TextLines lines;
        // STAT has a one-line answer, while RETR is read up to its "." line, which the cut-off
        // scripts never send.
        const pop3::Result r = c.command == "STAT" ? pop3::Command(conn, c.command, answer)
                                                   : pop3::CommandLines(conn, c.command, lines);
        EXPECT_FALSE(r.ok());
        EXPECT_THAT(ui.failures, IsEmpty()) << "an exchange reports nothing itself";
        reason = mail::Reason(r);
    }
    std::vector<::testing::Matcher<std::string>> says;
    for (const std::string& part : c.reasonHas) {
        says.push_back(HasSubstr(Filled(part, values)));
    }
    EXPECT_THAT(reason, AllOfArray(says));
    // Command rows have an empty label, and every string starts with an empty one, so the check
    // would fail for all of them.
    if (!c.label.empty()) {
        EXPECT_THAT(reason, ::testing::Not(StartsWith(Filled(c.label, values)))) << "the reason adds to the label";
    }

    // TLS is closed before the socket beneath it; both checks are needed because a failed open may
    // leave either one absent.
    if (conn.Tls()) {
        pop3::SslClose(conn);
    }
    if (conn.IsOpen()) {
        pop3::SockClose(ui, conn);
    }
}

// "Not signed by a trusted certificate authority"; the next one says that the certificate's name
// does not match the host connected to. These and the Japanese fragments in the rows must follow
// the wording mail::Reason gives.
const char* const kUntrusted = "信頼された認証局の署名を受けていません";
const char* const kMismatch = "証明書の名前が接続先と一致しません";

// Rows with startTls and an empty command expect the handshake's label, while command rows leave
// the label empty. The names become part of the test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureReason,
    ::testing::Values(
        ReasonCase{"UntrustedIssuerNamesTheIssuer", Peer::kTlsServer, UntrustedIssuer, Nothing, "localhost", true, "",
                   "OpenSSL.SslConnect", {kUntrusted, "発行者: ", "CN=Untrusted Test CA"}},
        ReasonCase{"SelfSignedSaysSo", Peer::kTlsServer, SelfSigned, Nothing, "localhost", true, "",
                   "OpenSSL.SslConnect", {"自己署名", "発行者: ", "CN=localhost"}},
        ReasonCase{"WrongHostNamesBothSides", Peer::kTlsServer, OtherNames, Nothing, "localhost", true, "",
                   "OpenSSL.SslConnect",
                   {kMismatch, "mail.example.org", "pop.example.org", "入力したサーバー名: localhost"}},
        ReasonCase{"IpAddressNotInCertificateNamesBothSides", Peer::kTlsServer, OtherAddress, Nothing, "127.0.0.1",
                   true, "", "OpenSSL.SslConnect",
                   {kMismatch, "mail.example.org", "IP 10.0.0.1", "入力したサーバー名: 127.0.0.1"}},
        ReasonCase{"ExpiredGivesTheDates", Peer::kTlsServer, Expired, Nothing, "localhost", true, "",
                   "OpenSSL.SslConnect", {"有効期限が切れています", "{notBefore} ～ {notAfter}"}},
        ReasonCase{"NotYetValidGivesTheDates", Peer::kTlsServer, NotYetValid, Nothing, "localhost", true, "",
                   "OpenSSL.SslConnect", {"まだ有効になっていません", "{notBefore} ～ {notAfter}"}},
        ReasonCase{"OldProtocolOnlyNamesIt", Peer::kTlsServer, OldProtocolsOnly, Nothing, "localhost", true, "",
                   "OpenSSL.SslConnect", {"TLS 1.0 か 1.1", "安全でない"}},
        ReasonCase{"PlainPop3PortPointsToTheRightSettings", Peer::kPlainServer, nullptr, Greets, "localhost", true, "",
                   "OpenSSL.SslConnect", {"平文", "「POP3サーバーに、APOPでログイン」", "995"}},
        ReasonCase{"RefusedConnection", Peer::kClosedPort, nullptr, nullptr, "127.0.0.1", false, "",
                   "connect, port = {port}", {"接続できません: ", "Connection refused"}},
        ReasonCase{"UnknownHost", Peer::kNone, nullptr, nullptr, "no-such-host.invalid", false, "", "gethostbyname",
                   {"サーバー名が見つかりません: "}},
        ReasonCase{"SilentServerGivesTheTimeWaited", Peer::kPlainServer, nullptr, SilentAfterStat, "127.0.0.1", false,
                   "STAT", "", {"5 秒間応答がありませんでした"}},
        ReasonCase{"ClosedMidAnswer", Peer::kPlainServer, nullptr, ClosesMidAnswer, "127.0.0.1", false, "RETR 1", "",
                   {"サーバーが接続を閉じました"}},
        ReasonCase{"TlsClosedMidAnswer", Peer::kTlsServer, Trusted, ClosesMidAnswer, "localhost", true, "RETR 1", "",
                   {"サーバーが接続を閉じました"}},
        ReasonCase{"ResetMidAnswerGivesTheSystemsWords", Peer::kPlainServer, nullptr, ResetsMidAnswer, "127.0.0.1",
                   false, "RETR 1", "", {"受信できませんでした: ", "Connection reset by peer"}},
        // The server's own words, control characters made visible.
        ReasonCase{"RefusedCommandQuotesTheServer", Peer::kPlainServer, nullptr, RefusesStat, "127.0.0.1", false,
                   "STAT", "", {"サーバーの応答: -ERR [SYS/TEMP] busy\\x1B[2J"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows that once showed faults, kept apart as they were written.
INSTANTIATE_TEST_SUITE_P(
    Regressions, FailureReason,
    ::testing::Values(
        ReasonCase{"ClosedDuringHandshake", Peer::kPlainServer, nullptr, ClosesAtOnce, "localhost", true, "",
                   "OpenSSL.SslConnect", {"閉じました"}},
        ReasonCase{"TlsResetMidAnswerGivesTheSystemsWords", Peer::kTlsServer, Trusted, ResetsMidAnswer, "localhost",
                   true, "RETR 1", "", {"受信できませんでした: ", "Connection reset by peer"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace pop3test
