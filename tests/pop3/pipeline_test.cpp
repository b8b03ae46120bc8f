// The pipeline engine against a scripted server, over the plain connection
// and over TLS: commands go ahead of the answers, the answers come back in
// order whatever pieces they arrive in, a close or a stop ends it with the
// reason, and what it holds beyond an answer stays within its bound.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pop3/pipeline.h"
#include "tests/pop3/fake_interrupt.h"
#include "tests/pop3/transport.h"

namespace pop3test {
namespace {

using testsupport::Millis;
using testsupport::Script;
using pop3::AnswerKind;
using pop3::Failure;

std::string Top(int n) { return "TOP " + std::to_string(n) + " 0"; }
std::string Header(int n) { return "+OK\r\nSubject: " + std::to_string(n) + "\r\n.\r\n"; }

// The greeting, then every TOP 1..count expected before any answer is sent:
// a client that waited for an answer before its next command would hang.
Script AllAhead(int count)
{
    Script s;
    s.S("+OK ready");
    for (int n = 1; n <= count; ++n)
        s.C(Top(n));
    return s;
}

std::string Answers(int from, int to)
{
    std::string all;
    for (int n = from; n <= to; ++n)
        all += Header(n);
    return all;
}

// Reads `count` answers in order; the texts, and the first failure (kNone for none).
Failure ReceiveAll(pop3::Pipeline& pipe, int count, std::vector<std::string>& texts)
{
    for (int n = 1; n <= count; ++n) {
        pop3::StringSink sink;
        const pop3::Result r = pipe.Receive(AnswerKind::kMultiLine, sink, pop3::LimitsFor("TOP", AnswerKind::kMultiLine));
        if (!r)
            return r.failure;
        texts.push_back(sink.text);
    }
    return Failure::kNone;
}

void QueueTops(pop3::Pipeline& pipe, int count)
{
    for (int n = 1; n <= count; ++n)
        ASSERT_TRUE(pipe.Queue(Top(n)).ok());
}

// How the server sends the answers, and what the client must make of them.
struct FaultCase {
    const char* name;
    int count;
    Script answers;       // after every command has arrived
    Failure failure;      // of the first failed answer, kNone when all arrive
    int whole;            // answers received whole before it
};

const int kFew = 5;

const FaultCase kFaults[] = {
    {"AtOnce", kFew, Script().Send(Answers(1, kFew)), Failure::kNone, kFew},
    {"OneByteAtATime", kFew, Script().SendBytewise(Answers(1, kFew), Millis(1)), Failure::kNone, kFew},
    {"SlowPieces", kFew, Script().SendInPieces(Answers(1, kFew), {3, 17, 1, 40}, Millis(60)), Failure::kNone, kFew},
    {"ClosedMidAnswer", kFew, Script().Send(Answers(1, 2) + "+OK\r\nSubject: 3").Close(), Failure::kClosed, 2},
    {"ClosedBetweenAnswers", kFew, Script().Send(Answers(1, 3)).Close(), Failure::kClosed, 3},
};

class PipelineFaults : public ::testing::TestWithParam<std::tuple<Wire, FaultCase>> {};

TEST_P(PipelineFaults, GivesTheAnswersInOrderOrTheReason)
{
    const auto& [wire, c] = GetParam();
    Transport t(wire);
    const auto server = t.Serve(AllAhead(c.count).Append(c.answers));
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    std::string greeting;
    ASSERT_TRUE(t.Command("", greeting));
    pop3::Pipeline pipe(t.Conn());
    QueueTops(pipe, c.count);
    std::vector<std::string> texts;
    EXPECT_EQ(ReceiveAll(pipe, c.count, texts), c.failure);
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(c.whole));
    for (int n = 1; n <= c.whole; ++n)
        EXPECT_EQ(texts[n - 1], Header(n));
    EXPECT_EQ(t.Conn().InStep(), c.failure == Failure::kNone);
    EXPECT_EQ(pipe.PeakOwed(), static_cast<std::size_t>(c.count)) << "every command went ahead";
    t.Close();
    server->ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineFaults,
                         ::testing::Combine(::testing::Values(Wire::kPlain, Wire::kTls), ::testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                             return std::string(WireName(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

class PipelineOnEachWire : public ::testing::TestWithParam<Wire> {};

// Commands and answers both far larger than the socket buffers (12 MB of
// each): a client that only wrote until all were sent would stall with the
// server, each waiting for the other to read.
TEST_P(PipelineOnEachWire, SendsWhileItReadsSoNeitherSideStalls)
{
    constexpr int kCount = 3000;
    const std::string filler = "X-Filler: " + std::string(4000, 'f') + "\r\n";
    const auto command = [](int n) { return "NOOP " + std::to_string(n) + std::string(4000, 'n'); };
    Script script;
    script.S("+OK ready");
    for (int n = 1; n <= kCount; ++n)
        script.C(command(n)).Send("+OK\r\n" + filler + ".\r\n"); // each answered as it is read
    Transport t(GetParam());
    const auto server = t.Serve(std::move(script));
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    std::string greeting;
    ASSERT_TRUE(t.Command("", greeting));
    pop3::Pipeline pipe(t.Conn());
    for (int n = 1; n <= kCount; ++n)
        ASSERT_TRUE(pipe.Queue(command(n)).ok());
    std::vector<std::string> texts;
    EXPECT_EQ(ReceiveAll(pipe, kCount, texts), Failure::kNone);
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(texts.back(), "+OK\r\n" + filler + ".\r\n");
    EXPECT_EQ(pipe.Owed(), 0U);
    EXPECT_EQ(pipe.Unsent(), 0U);
    EXPECT_LE(pipe.PeakHeldBytes(), pipe.HeldLimit());
    t.Close();
    server->ExpectComplete(Millis(60000));
}

// What is held beyond the answer being read never passes the bound, however
// much the server sends at once; a bound of a few bytes still gives every answer.
TEST_P(PipelineOnEachWire, HoldsNoMoreThanItsBoundBeyondAnAnswer)
{
    constexpr int kCount = 200;
    for (const std::size_t limit : {std::size_t{7}, std::size_t{1000}, pop3::kReceiveBufferSize}) {
        Transport t(GetParam());
        const auto server = t.Serve(AllAhead(kCount).Send(Answers(1, kCount)).C("NOOP").S("+OK"));
        ASSERT_TRUE(t.Open("localhost", server->Port()));
        std::string answer;
        ASSERT_TRUE(t.Command("", answer));
        pop3::Pipeline pipe(t.Conn(), limit);
        QueueTops(pipe, kCount);
        std::vector<std::string> texts;
        EXPECT_EQ(ReceiveAll(pipe, kCount, texts), Failure::kNone) << limit;
        ASSERT_EQ(texts.size(), static_cast<std::size_t>(kCount));
        EXPECT_EQ(texts[kCount - 1], Header(kCount));
        EXPECT_GT(pipe.PeakHeldBytes(), 0U) << "later answers arrived while one was read";
        EXPECT_LE(pipe.PeakHeldBytes(), limit);
        EXPECT_TRUE(t.Command("NOOP", answer)) << "still in step";
        t.Close();
        server->ExpectComplete();
    }
}

// A stop from another thread ends a wait for owed answers at once: nothing
// more is read or sent, and the connection is out of step.
TEST_P(PipelineOnEachWire, StopEndsTheWaitAtOnce)
{
    FakeInterrupt interrupt;
    Transport t(GetParam(), &interrupt);
    const auto server = t.Serve(AllAhead(3).Send(Header(1) + "+OK\r\nSub").Silence());
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    std::string greeting;
    ASSERT_TRUE(t.Command("", greeting));
    pop3::Pipeline pipe(t.Conn());
    QueueTops(pipe, 3);
    interrupt.RequestStopAfter(Millis(200));
    std::vector<std::string> texts;
    EXPECT_EQ(ReceiveAll(pipe, 3, texts), Failure::kCancelled);
    const auto late = std::chrono::steady_clock::now() - *interrupt.StoppedAt();
    EXPECT_LT(late, std::chrono::seconds(2)) << "a wait of the idle time-out (5 s) would pass this";
    EXPECT_EQ(texts.size(), 1U);
    EXPECT_FALSE(t.Conn().InStep());
    t.Close();
    server->ExpectComplete();
}

// Only the commands the table lets into a batch are queued; nothing of a
// refused one is sent, and a line break never smuggles in a second command.
TEST_P(PipelineOnEachWire, QueuesOnlyWhatMayBePipelined)
{
    Transport t(GetParam());
    const auto server = t.Serve(Script().S("+OK ready").C("UIDL").C("LIST").Send("+OK\r\n.\r\n+OK\r\n.\r\n"));
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    std::string greeting;
    ASSERT_TRUE(t.Command("", greeting));
    pop3::Pipeline pipe(t.Conn());
    for (const char* refused : {"STLS", "QUIT", "AUTH PLAIN", "TOP 1 0\r\nQUIT"})
        EXPECT_EQ(pipe.Queue(refused).failure, Failure::kSendFailed) << refused;
    EXPECT_EQ(pipe.Unsent(), 0U);
    ASSERT_TRUE(pipe.Queue("UIDL").ok());
    ASSERT_TRUE(pipe.Queue("LIST").ok());
    std::vector<std::string> texts;
    EXPECT_EQ(ReceiveAll(pipe, 2, texts), Failure::kNone);
    pop3::StringSink sink;
    EXPECT_EQ(pipe.Receive(AnswerKind::kMultiLine, sink, pop3::LimitsFor("TOP", AnswerKind::kMultiLine)).failure,
              Failure::kOutOfStep)
        << "nothing is owed";
    t.Close();
    server->ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(Wires, PipelineOnEachWire, ::testing::Values(Wire::kPlain, Wire::kTls),
                         [](const auto& info) { return std::string(WireName(info.param)); });

} // namespace
} // namespace pop3test
