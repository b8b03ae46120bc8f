// Opening and closing the plain connection: the status texts, the error
// labels and what is undone, and the connect bounded by the idle time-out.

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pop3/exchange.h"
#include "pop3/plain.h"
#include "tests/pop3/listeners.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/scripted_server.h"

namespace pop3test {
namespace {

using testsupport::Error;
using testsupport::StepShown;
using pop3::Step;
using ::testing::ElementsAreArray;

const std::string kStart = StepShown(Step::kStart);
const std::string kLookUp = StepShown(Step::kLookUp);
const std::string kConnect = StepShown(Step::kConnect);
const std::string kDisconnect = StepShown(Step::kDisconnect);
const std::string kEnd = StepShown(Step::kEnd);

enum class Peer { kListening, kClosedPort };

// One attempt to open. For a failing row the events must be complete after SockOpen() alone, since
// the test calls SockClose() only on an open connection.
struct OpenCase {
    const char* name;
    std::string host;
    Peer peer;
    bool opens;
    std::vector<std::string> events; // "connect, port = {port}" stands for the port used
};

// The port is known only while a test runs, after the table's texts are written, so the expected
// events are filled in here. With port 40001, "connect, port = {port}" becomes "connect, port =
// 40001". The vector is taken by value, which leaves the shared test parameter as it was.
std::vector<std::string> WithPort(std::vector<std::string> events, std::uint16_t port)
{
    for (std::string& e : events) {
        if (const auto at = e.find("{port}"); at != std::string::npos) {
            // 6 is the length of "{port}"; only the first one in a text is replaced.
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
    // The server runs in the closed-port row too, but the connect goes elsewhere, so the server
    // must count no connection.
    const std::uint16_t port = c.peer == Peer::kListening ? server.Port() : ClosedPort();
    testsupport::RecordingFeedback ui;
    pop3::Connection conn;
    EXPECT_EQ(pop3::SockOpen(ui, conn, c.host, port), c.opens);
    // The return value and the connection's state have to agree: a failed open leaves nothing
    // open.
    EXPECT_EQ(conn.IsOpen(), c.opens);
    if (conn.IsOpen()) {
        pop3::SockClose(ui, conn);
        EXPECT_FALSE(conn.IsOpen());
    }
    EXPECT_THAT(ui.events, ElementsAreArray(WithPort(c.events, port)));
    if (c.opens) {
        server.Connection(0);
    }
    // The unknown-host row is given the listening server's port, so a count of 0 there shows that
    // the failed look-up stopped the attempt before any connect.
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

TEST(SockOpenTimeout, HostThatNeverAnswersFailsAfterIdleTimeout)
{
    UnansweringListener silent;
    testsupport::RecordingFeedback ui;
    pop3::Connection conn;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pop3::SockOpen(ui, conn, "127.0.0.1", silent.Port()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the connect really waited; a refusal would come back almost at
    // once and fail here.
    EXPECT_GT(elapsed, std::chrono::milliseconds(pop3::kIdleTimeoutMs));
    EXPECT_LT(elapsed, std::chrono::seconds(20)); // not the system's minutes of retries
    // A connect that times out gives the same events as a refused one: the error names the port,
    // and kEnd follows without kDisconnect because no connection was made.
    EXPECT_THAT(ui.events,
                ElementsAreArray({kStart, kLookUp, kConnect,
                                  Error("connect, port = " + std::to_string(silent.Port()), 3), kEnd}));
}

} // namespace
} // namespace pop3test
