// One command exchange and the answer rules, over the plain connection and
// over TLS, against a scripted server on 127.0.0.1.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/text_lines.h"
#include "pop3/command.h"
#include "pop3/exchange.h"
#include "pop3/framer.h"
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
enum class Op { kExchangeSingle, kExchangeMulti, kCommand, kCommandLines };

struct ExchangeCase {
    const char* name;
    Script script;
    Op op;
    std::string command;
    bool ok;            // the call succeeded
    std::string output; // the answer, or the lines' text; for a failed command the untouched former value
                        // (an exchange gives what arrived)
};

constexpr const char* kFormer = "former\r\n";

// Runs `c` and checks its result and output.
void RunCase(Transport& t, const ExchangeCase& c)
{
    std::string answer = kFormer;
    base::TextLines lines(kFormer);
    switch (c.op) {
    case Op::kExchangeSingle:
    case Op::kExchangeMulti: {
        const auto kind = c.op == Op::kExchangeSingle ? pop3::AnswerKind::kSingleLine : pop3::AnswerKind::kMultiLine;
        EXPECT_EQ(t.Exchange(answer, c.command, kind).ok(), c.ok);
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
            ExchangeCase{"ErrorLineCompletesTheExchange", Script().C("USER bob").S("-ERR unknown"), Op::kExchangeSingle,
                         "USER bob", true, "-ERR unknown\r\n"},
            ExchangeCase{"ErrorLineFailsSingleLineCommandOutputUntouched", Script().C("USER bob").S("-ERR unknown"),
                         Op::kCommand, "USER bob", false, kFormer},
            ExchangeCase{"EmptyListingIsTwoLines", Script().C("UIDL").Send("+OK\r\n.\r\n"), Op::kCommandLines, "UIDL",
                         true, "+OK\r\n.\r\n"},
            ExchangeCase{"LowerCaseOkAccepted", Script().C("UIDL").Send("+ok\r\n1 abc\r\n.\r\n"), Op::kCommandLines,
                         "UIDL", true, "+ok\r\n1 abc\r\n.\r\n"},
            ExchangeCase{"ErrorBeforeTerminatorFailsMultiLineCommand", Script().C("TOP 9 0").Send("-ERR x\r\n.\r\n"),
                         Op::kCommandLines, "TOP 9 0", false, kFormer},
            ExchangeCase{"BytesKeptAsSent", Script().C("RETR 1").Send(kRawAnswer), Op::kExchangeMulti, "RETR 1", true,
                         kRawAnswer},
            // The size a server announces only sizes the buffer: false, huge or
            // unreadable claims change nothing in the answer.
            ExchangeCase{"AnnouncedSizeFarAboveTheAnswer", Script().C("RETR 1").Send(kHugeClaim), Op::kExchangeMulti,
                         "RETR 1", true, kHugeClaim},
            ExchangeCase{"AnnouncedSizeBeyondAnyInteger", Script().C("RETR 1").Send(kOverflowClaim),
                         Op::kExchangeMulti, "RETR 1", true, kOverflowClaim},
            // An answer ends where its framing says, whatever arrives with it.
            ExchangeCase{"BytesAfterTheStatusLineAreNotPartOfIt", Script().C("STAT").Send("+OK 2 320\r\n+OK more\r\n"),
                         Op::kCommand, "STAT", true, "+OK 2 320\r\n"},
            ExchangeCase{"BytesAfterTheTerminatorAreNotPartOfIt", Script().C("UIDL").Send(kListing + "+OK more\r\n"),
                         Op::kExchangeMulti, "UIDL", true, kListing},
            ExchangeCase{"TerminatorInsideAnAnswerEndsIt",
                         Script().C("LIST").Send("+OK\r\n1 120\r\n.\r\n2 200\r\n.\r\n"), Op::kCommandLines, "LIST",
                         true, "+OK\r\n1 120\r\n.\r\n"})),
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
// at once on either wire, whether it closes (over TLS with or without the
// closing alert) or resets, keeping what had arrived.
struct GoneCase {
    const char* name;
    Wire wire;
    Script& (Script::*goAway)();
};

class ServerGoneMidAnswer : public ::testing::TestWithParam<GoneCase> {};

TEST_P(ServerGoneMidAnswer, EndsAtOnceKeepingThePartialAnswer)
{
    const GoneCase& c = GetParam();
    Transport t(c.wire);
    Script script = Script().C("RETR 1").Send("+OK\r\nSubject: hi\r\n").Pause(Millis(200));
    (script.*c.goAway)();
    const auto server = t.Serve(script);
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    std::string answer = kFormer;
    const auto start = Clock::now();
    EXPECT_FALSE(t.Exchange(answer, "RETR 1", pop3::AnswerKind::kMultiLine));
    EXPECT_LT(MsSince(start), pop3::kIdleTimeoutMs);
    EXPECT_EQ(answer, "+OK\r\nSubject: hi\r\n");
    // The rest of the conversation is unknown: the goodbye is not even sent.
    EXPECT_FALSE(t.Conn().InStep());
    EXPECT_FALSE(t.Command("QUIT", answer));
    t.Close();
    server->ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerGoneMidAnswer,
    ::testing::Values(GoneCase{"PlainCloseEndsAtOnce", Wire::kPlain, &Script::Close},
                      GoneCase{"PlainResetEndsAtOnce", Wire::kPlain, &Script::Reset},
                      GoneCase{"TlsCloseNotifyEndsAtOnce", Wire::kTls, &Script::Close},
                      GoneCase{"TlsAbruptCloseEndsAtOnce", Wire::kTls, &Script::CloseAbruptly},
                      GoneCase{"TlsResetIsAReadErrorAtOnce", Wire::kTls, &Script::Reset}),
    [](const auto& info) { return std::string(info.param.name); });

// Cases about the connection itself, run on each wire.
class EachWire : public ::testing::TestWithParam<Wire> {};

INSTANTIATE_TEST_SUITE_P(Wires, EachWire, ::testing::Values(Wire::kPlain, Wire::kTls),
                         [](const auto& info) { return std::string(WireName(info.param)); });

// Writing to a server that has gone must fail, not end the program with
// SIGPIPE: the server resets after the first line of a send far larger
// than the socket buffers.
TEST_P(EachWire, SendToVanishedServerFailsWithoutSignal)
{
    Transport t(GetParam());
    const auto server = t.Serve(Script().C("NOOP").Reset());
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    const std::string flood = "NOOP\r\n" + std::string(std::size_t{32} << 20, 'x');
    const pop3::Result r = t.Conn().Send(flood);
    EXPECT_EQ(r.failure, pop3::Failure::kSendFailed);
    EXPECT_FALSE(t.Conn().InStep());
    t.Close();
    server->ExpectComplete();
}

// Bytes that arrived after an answer are dropped before the next command:
// its answer is what the server said to it.
class StrayBytes : public ::testing::TestWithParam<std::tuple<Wire, Op>> {};

TEST_P(StrayBytes, AreDroppedBeforeTheNextCommand)
{
    const auto& [wire, op] = GetParam();
    Transport t(wire);
    const auto server = t.Serve(Script().C("STAT").Send("+OK 1 10\r\n+OK stray\r\n").C("NOOP").S("+OK fresh"));
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    RunCase(t, ExchangeCase{"", Script(), op, "STAT", true, "+OK 1 10\r\n"});
    RunCase(t, ExchangeCase{"", Script(), op, "NOOP", true, "+OK fresh\r\n"});
    t.Close();
    server->ExpectComplete();
}

std::string StrayName(const ::testing::TestParamInfo<std::tuple<Wire, Op>>& info)
{
    return std::string(WireName(std::get<0>(info.param)))
           + (std::get<1>(info.param) == Op::kCommand ? "_Command" : "_Exchange");
}

INSTANTIATE_TEST_SUITE_P(Cases, StrayBytes,
                         ::testing::Combine(::testing::Values(Wire::kPlain, Wire::kTls),
                                            ::testing::Values(Op::kCommand)),
                         StrayName);
// Rows that once showed faults, kept apart as they were written.
INSTANTIATE_TEST_SUITE_P(Regressions, StrayBytes,
                         ::testing::Combine(::testing::Values(Wire::kPlain, Wire::kTls),
                                            ::testing::Values(Op::kExchangeSingle)),
                         StrayName);

// Pipelined answers that arrive together are split where each one ends.
TEST_P(EachWire, PipelinedAnswersArrivingTogetherAreSplit)
{
    Transport t(GetParam());
    const auto server =
        t.Serve(Script().C("UIDL").C("STAT").C("NOOP").Send("+OK\r\n1 a\r\n.\r\n+OK 1 10\r\n-ERR no\r\n"));
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    pop3::Connection& conn = t.Conn();
    ASSERT_TRUE(conn.Send("UIDL\r\nSTAT\r\nNOOP\r\n"));
    const pop3::AnswerLimits limits{1 << 20, pop3::kIdleTimeoutMs};
    pop3::StringSink uidl, stat, noop;
    EXPECT_TRUE(conn.Receive(pop3::AnswerKind::kMultiLine, uidl, limits));
    EXPECT_TRUE(conn.Receive(pop3::AnswerKind::kSingleLine, stat, limits));
    EXPECT_TRUE(conn.Receive(pop3::AnswerKind::kSingleLine, noop, limits));
    EXPECT_EQ(uidl.text, "+OK\r\n1 a\r\n.\r\n");
    EXPECT_EQ(stat.text, "+OK 1 10\r\n");
    EXPECT_EQ(noop.text, "-ERR no\r\n");
    EXPECT_EQ(conn.LastStatusLine(), "-ERR no");
    EXPECT_TRUE(conn.InStep());
    t.Close();
    server->ExpectComplete();
}

// Answers past their bound end the exchange as soon as the bound is passed,
// and nothing more is sent after them.
struct BoundCase {
    const char* name;
    std::string command;
    std::string answer; // the server sends it, then stays silent
    pop3::Failure failure;
};

const std::string kStatusAtBound = "+OK " + std::string(pop3::detail::kMaxStatusLine - 4, 'x');
const std::string kStatusPastBound = kStatusAtBound + "x";

std::string CapaListingPastOneMiB()
{
    std::string listing = "+OK\r\n";
    while (listing.size() <= (std::size_t{1} << 20)) {
        listing += std::string(78, 'c') + "\r\n";
    }
    return listing; // and no terminator
}

class AnswerPastItsBound : public ::testing::TestWithParam<std::tuple<Wire, BoundCase>> {};

TEST_P(AnswerPastItsBound, EndsAtOnce)
{
    const auto& [wire, c] = GetParam();
    Transport t(wire);
    const auto server = t.Serve(Script().C(c.command).Send(c.answer).Silence());
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    const auto start = Clock::now();
    base::TextLines lines;
    std::string answer;
    const pop3::Result r = c.command == "STAT" ? pop3::Command(t.Conn(), c.command, answer)
                                               : pop3::CommandLines(t.Conn(), c.command, lines);
    EXPECT_LT(MsSince(start), pop3::kIdleTimeoutMs);
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(t.Conn().InStep(), c.failure == pop3::Failure::kNone);
    t.Close();
    server->ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerPastItsBound,
    ::testing::Combine(
        ::testing::Values(Wire::kPlain, Wire::kTls),
        ::testing::Values(
            BoundCase{"StatusLineAt64KiBIsAccepted", "STAT", kStatusAtBound + "\r\n", pop3::Failure::kNone},
            BoundCase{"StatusLinePast64KiBFails", "STAT", kStatusPastBound + "\r\n", pop3::Failure::kTooLong},
            BoundCase{"StatusLinePast64KiBWithoutLineEndFails", "STAT", kStatusPastBound + "xx",
                      pop3::Failure::kTooLong},
            BoundCase{"MultiLineStatusLinePast64KiBFails", "UIDL", kStatusPastBound + "\r\n", pop3::Failure::kTooLong},
            BoundCase{"CapaListingPastOneMiBFails", "CAPA", CapaListingPastOneMiB(), pop3::Failure::kTooLong})),
    [](const auto& info) {
        return std::string(WireName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// An error status line is the whole answer even to a multi-line command: the
// exchange ends with it, not by the idle time-out waiting for a terminator.
struct ErrorLineCase {
    const char* name;
    Op op;
    bool ok;
    std::string output;
};

class ErrorLineToMultiLineCommand : public ::testing::TestWithParam<ErrorLineCase> {};

TEST_P(ErrorLineToMultiLineCommand, EndsWithTheLine)
{
    const ErrorLineCase& c = GetParam();
    Transport t(Wire::kPlain);
    const auto server = t.Serve(Script().C("UIDL").Pause(Millis(1000)).S("-ERR busy").Silence());
    ASSERT_TRUE(t.Open("127.0.0.1", server->Port()));
    const auto start = Clock::now();
    RunCase(t, ExchangeCase{c.name, Script(), c.op, "UIDL", c.ok, c.output});
    const long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 900);
    EXPECT_LT(elapsed, 1000 + pop3::kIdleTimeoutMs);
    t.Close();
    server->ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLineToMultiLineCommand,
    ::testing::Values(ErrorLineCase{"CommandLinesFailsOutputUntouched", Op::kCommandLines, false, kFormer},
                      // The exchange frames; judging the mark is the command's.
                      ErrorLineCase{"ExchangeEndsWithTheLine", Op::kExchangeMulti, true, "-ERR busy\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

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
    EXPECT_TRUE(t.Exchange(got, "RETR 1", pop3::AnswerKind::kMultiLine));
    EXPECT_GT(MsSince(start), pop3::kIdleTimeoutMs);
    EXPECT_EQ(got, answer);
    t.Close();
    server->ExpectComplete();
}

} // namespace
} // namespace pop3test
