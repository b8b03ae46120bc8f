// One command exchange and the answer rules, over the plain connection and
// over TLS, against a scripted server on 127.0.0.1.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/text_lines.h"
#include "pop3/exchange.h"
#include "tests/pop3/transport.h"

namespace pop3test {
namespace {

using testsupport::Millis;
using testsupport::Script;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the client does and what must come of it, the same on both wires.
enum class Op { kSendRecvSingle, kSendRecvMulti, kCommand, kCommandLines };

struct ExchangeCase {
    const char* name;
    Script script;
    Op op;
    std::string command;
    bool ok;            // result 0 / true
    std::string output; // the answer, or the lines' text; for a failed command the untouched former value
};

constexpr const char* kFormer = "former\r\n";

// Runs `c` and checks its result and output.
void RunCase(Transport& t, const ExchangeCase& c)
{
    std::string answer = kFormer;
    base::TextLines lines(kFormer);
    switch (c.op) {
    case Op::kSendRecvSingle:
    case Op::kSendRecvMulti: {
        const auto terminator = c.op == Op::kSendRecvSingle ? pop3::kSingleLineTerminator : pop3::kMultiLineTerminator;
        EXPECT_EQ(t.SendRecv(answer, c.command, std::string(terminator)), c.ok ? 0 : -1);
        EXPECT_EQ(answer, c.output);
        break;
    }
    case Op::kCommand:
        EXPECT_EQ(t.Command(c.command, answer), c.ok);
        EXPECT_EQ(answer, c.output);
        break;
    case Op::kCommandLines:
        EXPECT_EQ(t.CommandLines(c.command, lines), c.ok);
        EXPECT_EQ(lines.Text(), c.output);
        break;
    }
}

class ExchangeOverBothWires : public ::testing::TestWithParam<std::tuple<Wire, ExchangeCase>> {};

TEST_P(ExchangeOverBothWires, CollectsTheAnswerAndAppliesTheRule)
{
    const auto& [wire, c] = GetParam();
    Transport t(wire);
    const auto server = t.Serve(c.script);
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    RunCase(t, c);
    t.Close();
    server->ExpectComplete();
}

const std::string kListing = "+OK 2 messages\r\n1 120\r\n2 200\r\n.\r\n";
const std::string kHugeClaim = "+OK 4000000000000 octets\r\nSubject: x\r\n.\r\n";
const std::string kOverflowClaim = "+OK 99999999999999999999999999 octets\r\nx\r\n.\r\n";
// A stuffed dot, a NUL and an 8-bit byte: all must arrive untouched.
const std::string kRawAnswer("+OK\r\n..dot\r\nNUL\0\xE9\r\n.\r\n", 22);

INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeOverBothWires,
    ::testing::Combine(
        ::testing::Values(Wire::kPlain, Wire::kTls),
        ::testing::Values(
            ExchangeCase{"GreetingReadWithEmptyCommandSendsNothing", Script().S("+OK ready <1.2@host>"), Op::kCommand,
                         "", true, "+OK ready <1.2@host>\r\n"},
            ExchangeCase{"CrLfSplitBetweenReceives",
                         Script().C("STAT").SendInPieces("+OK 2 320\r\n", {10}, Millis(300)), Op::kCommand, "STAT",
                         true, "+OK 2 320\r\n"},
            ExchangeCase{"MultiLineInOneBytePieces", Script().C("LIST").SendBytewise(kListing), Op::kCommandLines,
                         "LIST", true, kListing},
            ExchangeCase{"ErrorLineCompletesTheExchange", Script().C("USER bob").S("-ERR unknown"), Op::kSendRecvSingle,
                         "USER bob", true, "-ERR unknown\r\n"},
            ExchangeCase{"ErrorLineFailsSingleLineCommandOutputUntouched", Script().C("USER bob").S("-ERR unknown"),
                         Op::kCommand, "USER bob", false, kFormer},
            ExchangeCase{"EmptyListingIsTwoLines", Script().C("UIDL").Send("+OK\r\n.\r\n"), Op::kCommandLines, "UIDL",
                         true, "+OK\r\n.\r\n"},
            ExchangeCase{"LowerCaseOkAccepted", Script().C("UIDL").Send("+ok\r\n1 abc\r\n.\r\n"), Op::kCommandLines,
                         "UIDL", true, "+ok\r\n1 abc\r\n.\r\n"},
            ExchangeCase{"ErrorBeforeTerminatorFailsMultiLineCommand", Script().C("TOP 9 0").Send("-ERR x\r\n.\r\n"),
                         Op::kCommandLines, "TOP 9 0", false, kFormer},
            ExchangeCase{"BytesKeptAsSent", Script().C("RETR 1").Send(kRawAnswer), Op::kSendRecvMulti, "RETR 1", true,
                         kRawAnswer},
            // The size a server announces only sizes the buffer: false, huge or
            // unreadable claims change nothing in the answer.
            ExchangeCase{"AnnouncedSizeFarAboveTheAnswer", Script().C("RETR 1").Send(kHugeClaim), Op::kSendRecvMulti,
                         "RETR 1", true, kHugeClaim},
            ExchangeCase{"AnnouncedSizeBeyondAnyInteger", Script().C("RETR 1").Send(kOverflowClaim),
                         Op::kSendRecvMulti, "RETR 1", true, kOverflowClaim})),
    [](const auto& info) {
        return std::string(WireName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// The multi-line success mark differs: "+OK" (any case) over the plain
// connection, a bare "+" over TLS.
struct MarkCase {
    const char* name;
    Wire wire;
    std::string status;
    bool ok;
};

class MultiLineMark : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MultiLineMark, DecidesSuccess)
{
    const MarkCase& c = GetParam();
    Transport t(c.wire);
    const std::string answer = c.status + "\r\n1 abc\r\n.\r\n";
    const auto server = t.Serve(Script().C("UIDL").Send(answer));
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    base::TextLines lines(kFormer);
    EXPECT_EQ(t.CommandLines("UIDL", lines), c.ok);
    EXPECT_EQ(lines.Text(), c.ok ? answer : kFormer);
    t.Close();
    server->ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiLineMark,
                         ::testing::Values(MarkCase{"PlainPlusOk", Wire::kPlain, "+OK", true},
                                           MarkCase{"PlainPlusAloneRefused", Wire::kPlain, "+ here", false},
                                           MarkCase{"PlainPlusOkayRefused", Wire::kPlain, "+O", false},
                                           MarkCase{"TlsPlusAloneAccepted", Wire::kTls, "+ here", true},
                                           MarkCase{"TlsLowerCaseOk", Wire::kTls, "+ok", true},
                                           MarkCase{"TlsErrRefused", Wire::kTls, "-ERR", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// How an exchange ends when the server goes away in the middle of an answer:
// the plain connection fails at once; over TLS a closed connection delivers
// nothing and the idle time-out ends it, while a reset is a read error.
struct GoneCase {
    const char* name;
    Wire wire;
    Script& (Script::*goAway)();
    bool waitsForIdleTimeout;
};

class ServerGoneMidAnswer : public ::testing::TestWithParam<GoneCase> {};

TEST_P(ServerGoneMidAnswer, KeepsThePartialAnswer)
{
    const GoneCase& c = GetParam();
    Transport t(c.wire);
    Script script = Script().C("RETR 1").Send("+OK\r\nSubject: hi\r\n").Pause(Millis(200));
    (script.*c.goAway)();
    const auto server = t.Serve(script);
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    std::string answer = kFormer;
    const auto start = Clock::now();
    EXPECT_EQ(t.SendRecv(answer, "RETR 1", std::string(pop3::kMultiLineTerminator)), -1);
    const long long elapsed = MsSince(start);
    EXPECT_EQ(answer, "+OK\r\nSubject: hi\r\n");
    if (c.waitsForIdleTimeout) {
        EXPECT_GT(elapsed, pop3::kIdleTimeoutMs);
    } else {
        EXPECT_LT(elapsed, pop3::kIdleTimeoutMs);
    }
    if (!c.waitsForIdleTimeout) {
        // The session still says goodbye: writing to a server that is gone
        // must fail, not kill the program with SIGPIPE.
        EXPECT_FALSE(t.Command("QUIT", answer));
    }
    t.Close();
    server->ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerGoneMidAnswer,
    ::testing::Values(GoneCase{"PlainCloseEndsAtOnce", Wire::kPlain, &Script::Close, false},
                      GoneCase{"PlainResetEndsAtOnce", Wire::kPlain, &Script::Reset, false},
                      GoneCase{"TlsCloseNotifyWaitsIdleTimeout", Wire::kTls, &Script::Close, true},
                      GoneCase{"TlsAbruptCloseWaitsIdleTimeout", Wire::kTls, &Script::CloseAbruptly, true},
                      GoneCase{"TlsResetIsAReadErrorAtOnce", Wire::kTls, &Script::Reset, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that answers a multi-line command with one error line sends no
// terminator: the exchange ends by the idle time-out, counted from that line.
TEST(IdleTimeout, ErrorLineToMultiLineCommandFailsAfterIdleTimeout)
{
    Transport t(Wire::kPlain);
    const auto server = t.Serve(Script().C("UIDL").Pause(Millis(1000)).S("-ERR busy").Silence());
    ASSERT_TRUE(t.Open("127.0.0.1", server->Port()));
    base::TextLines lines(kFormer);
    const auto start = Clock::now();
    EXPECT_FALSE(t.CommandLines("UIDL", lines));
    EXPECT_GT(MsSince(start), 1000 + pop3::kIdleTimeoutMs);
    EXPECT_EQ(lines.Text(), kFormer);
    t.Close();
    server->ExpectComplete();
}

// Gaps shorter than the idle time-out keep an exchange alive however long it
// takes in total.
TEST(IdleTimeout, DataDrippingWithShortGapsStaysAlive)
{
    Transport t(Wire::kPlain);
    const std::string answer = "+OK\r\nline one\r\nline two\r\n.\r\n";
    const auto server = t.Serve(Script().C("RETR 1").SendInPieces(answer, {5, 10, 10}, Millis(2200)));
    ASSERT_TRUE(t.Open("127.0.0.1", server->Port()));
    std::string got;
    const auto start = Clock::now();
    EXPECT_EQ(t.SendRecv(got, "RETR 1", std::string(pop3::kMultiLineTerminator)), 0);
    EXPECT_GT(MsSince(start), pop3::kIdleTimeoutMs);
    EXPECT_EQ(got, answer);
    t.Close();
    server->ExpectComplete();
}

} // namespace
} // namespace pop3test
