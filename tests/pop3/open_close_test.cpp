// Opening and closing the plain connection: the status texts, the error
// labels and what is undone, and the connect bounded by the idle time-out.

#include <chrono>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pop3/exchange.h"
#include "pop3/plain.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/scripted_server.h"

namespace pop3test {
namespace {

using testsupport::Error;
using testsupport::Status;
using ::testing::ElementsAreArray;

const std::string kStart = Status("ソケット通信を開始");
const std::string kLookUp = Status("サーバー名で接続先を探します");
const std::string kConnect = Status("サーバーに接続します");
const std::string kDisconnect = Status("サーバーとの接続終了");
const std::string kEnd = Status("ソケット通信を終了");

// A loopback port with nobody listening: bound once, then released.
std::uint16_t ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

enum class Peer { kListening, kClosedPort };

struct OpenCase {
    const char* name;
    std::string host;
    Peer peer;
    bool opens;
    std::vector<std::string> events; // "connect, port = {port}" stands for the port used
};

std::vector<std::string> WithPort(std::vector<std::string> events, std::uint16_t port)
{
    for (std::string& e : events) {
        if (const auto at = e.find("{port}"); at != std::string::npos) {
            e.replace(at, 6, std::to_string(port));
        }
    }
    return events;
}

class SockOpenAndClose : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SockOpenAndClose, ReportsItsSteps)
{
    const OpenCase& c = GetParam();
    testsupport::ScriptedServer server{testsupport::Script()};
    const std::uint16_t port = c.peer == Peer::kListening ? server.Port() : ClosedPort();
    testsupport::RecordingFeedback ui;
    const int sock = pop3::SockOpen(ui, c.host, port);
    EXPECT_EQ(sock >= 0, c.opens);
    if (sock >= 0) {
        pop3::SockClose(ui, sock);
    }
    EXPECT_THAT(ui.events, ElementsAreArray(WithPort(c.events, port)));
    if (c.opens) {
        server.Connection(0);
    }
    EXPECT_EQ(server.ConnectionCount(), c.opens ? 1U : 0U);
    server.ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SockOpenAndClose,
    ::testing::Values(
        OpenCase{"ByAddressOpensAndCloses", "127.0.0.1", Peer::kListening, true,
                 {kStart, kLookUp, kConnect, kDisconnect, kEnd}},
        OpenCase{"ByNameOpensAndCloses", "localhost", Peer::kListening, true,
                 {kStart, kLookUp, kConnect, kDisconnect, kEnd}},
        OpenCase{"RefusedReportsPortWithoutDisconnectStatus", "127.0.0.1", Peer::kClosedPort, false,
                 {kStart, kLookUp, kConnect, Error("connect, port = {port}", 3), kEnd}},
        // Two dots in a row: the resolver rejects the name without asking anyone.
        OpenCase{"UnknownHostReportsLookUp", "no..such..host", Peer::kListening, false,
                 {kStart, kLookUp, Error("gethostbyname", 3), kEnd}}),
    [](const auto& info) { return std::string(info.param.name); });

// A loopback listener whose accept queue is full, so that a further connect
// gets no answer at all (as from a host that never answers).
class UnansweringListener {
public:
    UnansweringListener()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(listener_, reinterpret_cast<sockaddr*>(&a), length);
        listen(listener_, 0);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        while (fillers_.size() < 16 && FillOne(a)) {
        }
    }
    ~UnansweringListener()
    {
        for (const int fd : fillers_) {
            close(fd);
        }
        close(listener_);
    }
    std::uint16_t Port() const { return port_; }
    // True while the queue still took the connection; false once one hangs.
    bool FillOne(const sockaddr_in& a)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        fillers_.push_back(fd);
        connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        pollfd p{fd, POLLOUT, 0};
        return poll(&p, 1, 300) > 0;
    }

private:
    int listener_;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

TEST(SockOpenTimeout, HostThatNeverAnswersFailsAfterIdleTimeout)
{
    UnansweringListener silent;
    testsupport::RecordingFeedback ui;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(pop3::SockOpen(ui, "127.0.0.1", silent.Port()), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GT(elapsed, std::chrono::milliseconds(pop3::kIdleTimeoutMs));
    EXPECT_LT(elapsed, std::chrono::seconds(20)); // not the system's minutes of retries
    EXPECT_THAT(ui.events,
                ElementsAreArray({kStart, kLookUp, kConnect,
                                  Error("connect, port = " + std::to_string(silent.Port()), 3), kEnd}));
}

} // namespace
} // namespace pop3test
