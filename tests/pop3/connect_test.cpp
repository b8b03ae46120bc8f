// Connecting to the addresses of one host: IPv6 and IPv4 in turns, the next
// address started after the attempt delay or at once when one fails, the
// first to connect kept and the others closed, every failure in the reason,
// a stop ending it at once. The addresses are given by hand (a host name
// that resolves to a dead and a live loopback address cannot be made here).

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pop3/exchange.h"
#include "pop3/resolve.h"
#include "tests/pop3/listeners.h"
#include "tests/support/recording_feedback.h"

namespace pop3test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using ::testing::ElementsAre;

constexpr pop3::Step kConnectStep = pop3::Step::kConnect;

// What answers at one address.
enum class Peer {
    kLive,    // takes the connect
    kDead,    // never answers it (a full accept queue on 127.0.0.1)
    kRefused, // nobody listens
};

struct Address {
    Peer peer;
    std::string numeric;
};

struct ConnectCase {
    const char* name;
    std::vector<Address> addresses; // as the resolver gives them
    int winner;                     // the index that connects; -1: none
    std::string reason;             // when none does; {refused} and {timedout} are the system's words
    milliseconds within;            // the run ends sooner than this
};

std::size_t OpenDescriptors()
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                   std::filesystem::directory_iterator()));
}

// The peers of a case, listening until the end of the test.
class Peers {
public:
    explicit Peers(const std::vector<Address>& addresses)
    {
        const std::uint16_t closed = ClosedPort();
        for (const Address& a : addresses) {
            ports_.push_back(PortFor(a, closed));
            list_.Add(a.numeric, ports_.back());
        }
    }
    const addrinfo* List() const { return list_.Head(); }
    std::uint16_t Port(std::size_t i) const { return ports_[i]; }

private:
    std::uint16_t PortFor(const Address& a, std::uint16_t closed)
    {
        if (a.peer == Peer::kLive) {
            live_.push_back(std::make_unique<QuietListener>(a.numeric));
            return live_.back()->Port();
        }
        if (a.peer == Peer::kDead) {
            dead_.push_back(std::make_unique<UnansweringListener>());
            return dead_.back()->Port();
        }
        return closed;
    }

    std::vector<std::unique_ptr<QuietListener>> live_;
    std::vector<std::unique_ptr<UnansweringListener>> dead_;
    std::vector<std::uint16_t> ports_;
    AddressList list_;
};

std::uint16_t PeerPort(int fd)
{
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

std::string Expand(std::string reason)
{
    for (auto at = reason.find("{refused}"); at != std::string::npos; at = reason.find("{refused}"))
        reason.replace(at, 9, std::strerror(ECONNREFUSED));
    for (auto at = reason.find("{timedout}"); at != std::string::npos; at = reason.find("{timedout}"))
        reason.replace(at, 10, std::strerror(ETIMEDOUT));
    return reason;
}

class ConnectAnyTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectAnyTest, ConnectsToFirstThatAnswers)
{
    const ConnectCase& c = GetParam();
    const Peers peers(c.addresses);
    const std::size_t descriptors = OpenDescriptors();
    testsupport::RecordingFeedback ui;
    const auto start = Clock::now();
    pop3::detail::Connected got = pop3::detail::ConnectAny(ui, kConnectStep, peers.List(), nullptr);
    EXPECT_LT(Clock::now() - start, c.within);
    EXPECT_THAT(ui.events, ElementsAre(testsupport::StepShown(kConnectStep)));
    if (c.winner >= 0) {
        ASSERT_TRUE(got.result.ok()) << got.result.detail;
        EXPECT_EQ(PeerPort(got.fd), peers.Port(static_cast<std::size_t>(c.winner)));
        EXPECT_EQ(OpenDescriptors(), descriptors + 1); // the losers are closed
        close(got.fd);
    } else {
        EXPECT_EQ(got.result.failure, pop3::Failure::kConnect);
        EXPECT_EQ(got.result.detail, Expand(c.reason));
        EXPECT_EQ(got.fd, -1);
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

const milliseconds kBound{pop3::kIdleTimeoutMs};

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectAnyTest,
    ::testing::Values(
        ConnectCase{"FirstDeadSecondLive", {{Peer::kDead, "127.0.0.1"}, {Peer::kLive, "127.0.0.1"}}, 1, "",
                    milliseconds(1000)},
        // At once, not after the attempt delay.
        ConnectCase{"FirstRefusedSecondLiveAtOnce", {{Peer::kRefused, "127.0.0.1"}, {Peer::kLive, "127.0.0.1"}}, 1,
                    "", milliseconds(250)},
        ConnectCase{"FirstLiveWinsOverLaterLive", {{Peer::kLive, "127.0.0.1"}, {Peer::kLive, "127.0.0.1"}}, 0, "",
                    milliseconds(250)},
        ConnectCase{"Ipv6TriedBeforeIpv4", {{Peer::kLive, "127.0.0.1"}, {Peer::kLive, "::1"}}, 1, "",
                    milliseconds(250)},
        ConnectCase{"AllRefusedListsEveryAddressInTurns",
                    {{Peer::kRefused, "127.0.0.1"},
                     {Peer::kRefused, "127.0.0.2"},
                     {Peer::kRefused, "::1"},
                     {Peer::kRefused, "::ffff:127.0.0.3"}},
                    -1, "::1: {refused}; 127.0.0.1: {refused}; ::ffff:127.0.0.3: {refused}; 127.0.0.2: {refused}",
                    milliseconds(250)},
        ConnectCase{"AllDeadTimeOutWithinOneBound",
                    {{Peer::kDead, "127.0.0.1"}, {Peer::kRefused, "127.0.0.2"}, {Peer::kDead, "127.0.0.1"}}, -1,
                    "127.0.0.1: {timedout}; 127.0.0.2: {refused}; 127.0.0.1: {timedout}", kBound + milliseconds(1000)}),
    [](const auto& info) { return std::string(info.param.name); });

// Asks for a stop once `after` has passed.
class StopAfter final : public pop3::Interrupt {
public:
    explicit StopAfter(milliseconds after) : stopAt_(Clock::now() + after) {}
    bool StopRequested() override { return Clock::now() >= stopAt_; }

private:
    Clock::time_point stopAt_;
};

TEST(ConnectAnyStop, EndsAtOnceAndClosesEverySocket)
{
    const Peers peers({{Peer::kDead, "127.0.0.1"}, {Peer::kDead, "127.0.0.1"}, {Peer::kDead, "127.0.0.1"}});
    const std::size_t descriptors = OpenDescriptors();
    testsupport::RecordingFeedback ui;
    StopAfter stop(milliseconds(400)); // two attempts under way by then
    const auto start = Clock::now();
    pop3::detail::Connected got = pop3::detail::ConnectAny(ui, kConnectStep, peers.List(), &stop);
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    EXPECT_EQ(got.result.failure, pop3::Failure::kCancelled);
    EXPECT_EQ(got.fd, -1);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(ConnectAnyStop, StopAskedBeforeMakesNoSocket)
{
    const Peers peers({{Peer::kLive, "127.0.0.1"}});
    testsupport::RecordingFeedback ui;
    StopAfter stop(milliseconds(0));
    pop3::detail::Connected got = pop3::detail::ConnectAny(ui, kConnectStep, peers.List(), &stop);
    EXPECT_EQ(got.result.failure, pop3::Failure::kCancelled);
    EXPECT_TRUE(ui.events.empty());
}

TEST(ConnectAnyEmpty, NoAddressIsNoSocket)
{
    testsupport::RecordingFeedback ui;
    pop3::detail::Connected got = pop3::detail::ConnectAny(ui, kConnectStep, nullptr, nullptr);
    EXPECT_EQ(got.result.failure, pop3::Failure::kSocket);
    EXPECT_TRUE(ui.events.empty());
}

} // namespace
} // namespace pop3test
