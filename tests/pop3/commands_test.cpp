// The command table: each verb the program sends finds its own row (ASCII
// case ignored, the argument's shape deciding between the two framings),
// unknown verbs the defaults; the connection keeps login-changing commands
// out of a pipelined batch, and the trace hides the secret column's part.

#include <string>

#include <gtest/gtest.h>

#include "pop3/commands.h"
#include "pop3/exchange.h"
#include "pop3/framer.h"
#include "pop3/trace.h"
#include "tests/pop3/transport.h"

namespace pop3test {
namespace {

using pop3::AnswerKind;
using pop3::SecretArgument;
using testsupport::Script;

constexpr std::uint64_t kStatusBound = pop3::detail::kMaxStatusLine + 2;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct RowCase {
    const char* name;
    std::string command;
    AnswerKind kind;
    std::string verb; // "?" for a default row
    std::string plainMark;
    std::uint64_t maxBytes;
    int idleMs;
    SecretArgument secret;
    bool pipelinable;
};

class CommandRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(CommandRow, HoldsWhatEveryLayerNeeds)
{
    const RowCase& c = GetParam();
    const pop3::CommandSpec& rule = pop3::SpecFor(c.command, c.kind);
    EXPECT_EQ(rule.verb, c.verb);
    EXPECT_EQ(rule.kind, c.kind);
    EXPECT_EQ(rule.plainMark, c.plainMark);
    EXPECT_EQ(rule.tlsMark, "+") << "over TLS a bare + is success";
    EXPECT_EQ(rule.maxBytes, c.maxBytes);
    EXPECT_EQ(rule.idleMs, c.idleMs);
    EXPECT_EQ(rule.secret, c.secret);
    EXPECT_EQ(rule.pipelinable, c.pipelinable);
    const pop3::AnswerLimits limits = pop3::LimitsFor(c.command, c.kind);
    EXPECT_EQ(limits.maxBytes, c.maxBytes);
    EXPECT_EQ(limits.idleMs, c.idleMs);
}

constexpr int kIdle = pop3::kIdleTimeoutMs;
constexpr auto kSingle = AnswerKind::kSingleLine;
constexpr auto kMulti = AnswerKind::kMultiLine;

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandRow,
    ::testing::Values(
        RowCase{"Greeting", "", kSingle, "", "+", kStatusBound, kIdle, SecretArgument::kNone, false},
        // Servers hold login answers back on purpose to slow guessing.
        RowCase{"UserWaitsLonger", "USER bob", kSingle, "USER", "+", kStatusBound, 30'000, SecretArgument::kNone, true},
        RowCase{"PassHidesItsArgument", "PASS pw", kSingle, "PASS", "+", kStatusBound, 30'000,
                SecretArgument::kAfterVerb, true},
        RowCase{"ApopHidesTheDigest", "APOP bob 0123", kSingle, "APOP", "+", kStatusBound, 30'000,
                SecretArgument::kAfterFirstWord, true},
        // The AUTH exchange waits as long as a login.
        RowCase{"AuthHidesTheResponse", "AUTH PLAIN AGJv", kSingle, "AUTH", "+", kStatusBound, 30'000,
                SecretArgument::kAfterFirstWord, false},
        RowCase{"StlsStaysOutOfBatches", "STLS", kSingle, "STLS", "+", kStatusBound, kIdle, SecretArgument::kNone,
                false},
        RowCase{"QuitStaysOutOfBatches", "QUIT", kSingle, "QUIT", "+", kStatusBound, kIdle, SecretArgument::kNone,
                false},
        // The multi-line mark is "+OK" on the plain connection: deliberate and kept.
        RowCase{"CapaListingToOneMiB", "CAPA", kMulti, "CAPA", "+OK", kMiB, kIdle, SecretArgument::kNone, true},
        RowCase{"UidlListingTo64MiB", "UIDL", kMulti, "UIDL", "+OK", 64 * kMiB, kIdle, SecretArgument::kNone, true},
        RowCase{"ListListing", "LIST", kMulti, "LIST", "+OK", 16 * kMiB, kIdle, SecretArgument::kNone, true},
        RowCase{"TopByItsVerbInAnyCase", "top 3 0", kMulti, "TOP", "+OK", 16 * kMiB, kIdle, SecretArgument::kNone,
                true},
        RowCase{"RetrTo4GiB", "RETR 1", kMulti, "RETR", "+OK", std::uint64_t{4} << 30, kIdle, SecretArgument::kNone,
                true},
        // With an argument LIST and UIDL answer one line: the single-line default.
        RowCase{"ListWithArgumentIsOneLine", "LIST 1", kSingle, "?", "+", kStatusBound, kIdle, SecretArgument::kNone,
                true},
        RowCase{"UnknownSingleLine", "NOOP", kSingle, "?", "+", kStatusBound, kIdle, SecretArgument::kNone, true},
        RowCase{"UnknownMultiLine", "XTND XMIT", kMulti, "?", "+OK", 16 * kMiB, kIdle, SecretArgument::kNone, true},
        // A verb only matches whole: "PASSWORD" is no PASS.
        RowCase{"PrefixOfAVerbIsNotIt", "PASSWORD x", kSingle, "?", "+", kStatusBound, kIdle, SecretArgument::kNone,
                true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandRow, OnlyAuthOpensASaslExchangeAndItsResponsesAreWhollySecret)
{
    EXPECT_TRUE(pop3::SpecFor("AUTH XOAUTH2").sasl);
    for (const char* verb : {"", "USER u", "PASS p", "APOP u d", "STLS", "QUIT", "NOOP"})
        EXPECT_FALSE(pop3::SpecFor(verb).sasl) << verb;
    EXPECT_EQ(pop3::SaslResponseSpec().secret, SecretArgument::kWholeLine);
    EXPECT_EQ(pop3::SaslResponseSpec().idleMs, pop3::kLoginIdleMs);
    EXPECT_FALSE(pop3::SaslResponseSpec().pipelinable);
}

TEST(CommandRow, ContinuationIsAPlusAloneOrAPlusAndABlank)
{
    EXPECT_TRUE(pop3::IsContinuation("+"));
    EXPECT_TRUE(pop3::IsContinuation("+ eyJzdGF0dXMiOiI0MDEifQ=="));
    EXPECT_FALSE(pop3::IsContinuation("+OK"));
    EXPECT_FALSE(pop3::IsContinuation("-ERR no"));
    EXPECT_FALSE(pop3::IsContinuation(""));
}

// The trace reads the secret column: a verb's row decides what it hides.
TEST(CommandRow, TraceHidesWhatTheSecretColumnSays)
{
    EXPECT_EQ(pop3::Trace::Redact("PASS s3cret"), "PASS ***");
    EXPECT_EQ(pop3::Trace::Redact("APOP bob 0123abcd"), "APOP bob ***");
    EXPECT_EQ(pop3::Trace::Redact("PASSWORD x"), "PASSWORD x");
    EXPECT_EQ(pop3::Trace::Redact("TOP 1 0"), "TOP 1 0");
}

// A batch holding a command that must stand alone is refused whole: nothing
// goes out, and the conversation stays in step.
class Batch : public ::testing::TestWithParam<Wire> {};

TEST_P(Batch, WithACommandThatMustStandAloneIsNotSent)
{
    Transport t(GetParam());
    const auto server = t.Serve(Script().C("NOOP").S("+OK"));
    ASSERT_TRUE(t.Open("localhost", server->Port()));
    for (const char* batch : {"TOP 1 0\r\nSTLS\r\n", "UIDL\r\nQUIT\r\n", "AUTH PLAIN\r\n"}) {
        const pop3::Result r = t.Conn().Send(batch);
        EXPECT_EQ(r.failure, pop3::Failure::kSendFailed) << batch;
        EXPECT_EQ(t.Conn().OwedAnswers(), 0U);
        EXPECT_TRUE(t.Conn().InStep());
    }
    std::string answer;
    EXPECT_TRUE(t.Command("NOOP", answer)) << "the server saw nothing of the refused batches";
    t.Close();
    server->ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(Wires, Batch, ::testing::Values(Wire::kPlain, Wire::kTls),
                         [](const auto& info) { return std::string(WireName(info.param)); });

} // namespace
} // namespace pop3test
