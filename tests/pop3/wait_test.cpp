// How a wait ends: a stop asked for by the user, from the window's thread,
// ends it at once wherever it is (connect, handshake, answer) and leaves the
// connection out of step; so does a stop asked for before the wait began; the
// run's deadline ends an answer that every other bound would let go on; a
// login answer may take longer than the idle time-out.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pop3/command.h"
#include "pop3/exchange.h"
#include "pop3/plain.h"
#include "pop3/tls.h"
#include "tests/pop3/fake_interrupt.h"
#include "tests/pop3/listeners.h"
#include "tests/pop3/transport.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_test_setup.h"

namespace pop3test {
namespace {

using testsupport::Millis;
using testsupport::Script;
using testsupport::ScriptedServer;
using testsupport::StepShown;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Where the connection is waiting when the stop comes.
enum class Stage { kConnect, kHandshake, kPlainAnswer, kTlsAnswer, kDrippingAnswer };

struct StopCase {
    const char* name;
    Stage stage;
};

class StopDuringWait : public ::testing::TestWithParam<StopCase> {};

// The stop comes from another thread 300 ms into a wait that would otherwise
// last the whole idle time-out, and ends it within 100 ms.
TEST_P(StopDuringWait, EndsAtOnceReportingNothing)
{
    const StopCase& c = GetParam();
    FakeInterrupt interrupt;
    testsupport::RecordingFeedback ui;
    pop3::Connection conn(&interrupt);
    std::unique_ptr<ScriptedServer> server;
    std::optional<UnansweringListener> unanswering;
    std::uint16_t port = 0;
    const bool tls = c.stage == Stage::kHandshake || c.stage == Stage::kTlsAnswer;
    if (c.stage == Stage::kHandshake) {
        server = std::make_unique<ScriptedServer>(Script().Silence()); // never answers the hello
    } else if (c.stage == Stage::kDrippingAnswer) {
        // A byte every 50 ms for 10 s: never silent for a whole slice.
        const std::string drops = "+OK " + std::string(200, 'd') + "\r\n";
        server = std::make_unique<ScriptedServer>(Script().S("+OK ready").C("STAT").SendBytewise(drops, Millis(50)));
    } else if (c.stage != Stage::kConnect) {
        auto options = tls ? std::optional(testsupport::TrustedLocalhostServer()) : std::nullopt;
        server = std::make_unique<ScriptedServer>(Script().S("+OK ready").C("STAT").Silence(), options);
    }
    if (server != nullptr) {
        port = server->Port();
    } else {
        port = unanswering.emplace().Port();
    }
    if (tls) {
        ASSERT_TRUE(pop3::SslInit(ui));
    }

    constexpr Millis kStopAfter(300);
    auto start = Clock::now();
    if (c.stage == Stage::kConnect) {
        interrupt.RequestStopAfter(kStopAfter);
        EXPECT_FALSE(pop3::SockOpen(ui, conn, "localhost", port));
        EXPECT_EQ(ui.events.back(), StepShown(pop3::Step::kEnd));
    } else if (c.stage == Stage::kHandshake) {
        ASSERT_TRUE(pop3::SockOpen(ui, conn, "localhost", port));
        start = Clock::now();
        interrupt.RequestStopAfter(kStopAfter);
        EXPECT_FALSE(pop3::SslOpen(ui, conn, "localhost"));
        EXPECT_EQ(ui.events.back(), StepShown(pop3::Step::kTlsConnect));
        EXPECT_FALSE(conn.Tls());
    } else {
        ASSERT_TRUE(pop3::SockOpen(ui, conn, "localhost", port));
        ASSERT_TRUE(!tls || pop3::SslOpen(ui, conn, "localhost"));
        std::string answer;
        ASSERT_TRUE(pop3::Command(conn, "", answer));
        start = Clock::now();
        interrupt.RequestStopAfter(kStopAfter);
        const pop3::Result r = pop3::Command(conn, "STAT", answer);
        EXPECT_EQ(r.failure, pop3::Failure::kCancelled);
        EXPECT_FALSE(conn.InStep());
        EXPECT_EQ(pop3::Command(conn, "QUIT", answer).failure, pop3::Failure::kOutOfStep);
    }
    EXPECT_LT(MsSince(start), pop3::kIdleTimeoutMs / 2);
    ASSERT_TRUE(interrupt.StoppedAt());
    EXPECT_LT(MsSince(*interrupt.StoppedAt()), 100) << "the wait went on after the stop";
    EXPECT_THAT(ui.events, Not(Contains(StartsWith("error")))) << "a stop is no failure to report";
    EXPECT_TRUE(interrupt.StopRequested());

    if (conn.Tls()) {
        pop3::SslClose(conn);
    }
    if (conn.IsOpen()) {
        pop3::SockClose(ui, conn);
    }
    if (c.stage == Stage::kPlainAnswer || c.stage == Stage::kTlsAnswer) {
        server->ExpectComplete(); // no QUIT reached it
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StopDuringWait,
                         ::testing::Values(StopCase{"Connect", Stage::kConnect},
                                           StopCase{"TlsHandshake", Stage::kHandshake},
                                           StopCase{"PlainAnswer", Stage::kPlainAnswer},
                                           StopCase{"TlsAnswer", Stage::kTlsAnswer}),
                         [](const auto& info) { return std::string(info.param.name); });
// Rows that once showed faults, kept apart as they were written.
INSTANTIATE_TEST_SUITE_P(Regressions, StopDuringWait,
                         ::testing::Values(StopCase{"DrippingAnswer", Stage::kDrippingAnswer}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop asked for before a command ends it before anything is sent: the
// run is to stop now, not after one more answer.
TEST(StopBeforeWait, EndsTheStepBeforeItStarts)
{
    FakeInterrupt interrupt;
    Transport t(Wire::kPlain, &interrupt);
    const auto server = t.Serve(Script());
    ASSERT_TRUE(t.Open("127.0.0.1", server->Port()));
    interrupt.RequestStop();
    std::string answer;
    const pop3::Result r = pop3::Command(t.Conn(), "STAT", answer);
    EXPECT_EQ(r.failure, pop3::Failure::kCancelled);
    EXPECT_FALSE(t.Conn().InStep());
    t.Close();
    server->ExpectComplete();
    EXPECT_TRUE(server->ClientLines().empty());
}

// The run's deadline ends an answer that drips just fast enough for every
// bound of its own, and says so.
TEST(RunDeadline, EndsADrippingAnswer)
{
    FakeInterrupt interrupt;
    interrupt.SetDeadline(Millis(700));
    Transport t(Wire::kPlain, &interrupt);
    const auto server = t.Serve(Script().C("STAT").SendBytewise("+OK " + std::string(400, 'd') + "\r\n", Millis(20)));
    ASSERT_TRUE(t.Open("127.0.0.1", server->Port()));
    const auto start = Clock::now();
    std::string answer;
    const pop3::Result r = pop3::Command(t.Conn(), "STAT", answer);
    EXPECT_EQ(r.failure, pop3::Failure::kOverDeadline);
    EXPECT_LT(MsSince(start), 1500);
    EXPECT_FALSE(t.Conn().InStep());
    t.Close();
}

// Servers slow down answers to login commands on purpose: those answers may
// come later than the idle time-out, others may not.
struct LateAnswerCase {
    const char* name;
    std::string command;
    pop3::Failure failure;
};

class LateAnswer : public ::testing::TestWithParam<LateAnswerCase> {};

TEST_P(LateAnswer, AllowedForLoginCommandsOnly)
{
    const LateAnswerCase& c = GetParam();
    const long long late = pop3::kIdleTimeoutMs + 2000;
    Transport t(Wire::kPlain);
    const auto server = t.Serve(Script().C(c.command).Pause(Millis(late)).S("+OK").Silence());
    ASSERT_TRUE(t.Open("127.0.0.1", server->Port()));
    std::string answer;
    const auto start = Clock::now();
    const pop3::Result r = pop3::Command(t.Conn(), c.command, answer);
    EXPECT_EQ(r.failure, c.failure) << r.detail;
    if (c.failure == pop3::Failure::kNone) {
        EXPECT_GE(MsSince(start), late);
    } else {
        EXPECT_LT(MsSince(start), late);
    }
    t.Close();
    server->ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(Cases, LateAnswer,
                         ::testing::Values(LateAnswerCase{"PassMayAnswerLate", "PASS secret", pop3::Failure::kNone},
                                           LateAnswerCase{"StatMayNot", "STAT", pop3::Failure::kTimedOut}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace pop3test
