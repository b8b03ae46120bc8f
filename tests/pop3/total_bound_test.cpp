// The total bound of a wait: a server that keeps sending a byte every few
// seconds never lets the idle time-out pass, yet the wait ends after about a
// minute instead of lasting as long as the server likes. It takes that
// minute, so it runs apart, labelled "slow", side by side with the others.

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pop3/command.h"
#include "pop3/exchange.h"
#include "pop3/wait.h"
#include "tests/pop3/transport.h"

namespace pop3test {
namespace {

using testsupport::Millis;
using testsupport::Script;
using Clock = std::chrono::steady_clock;

// A status line sent one byte at a time, `gap` apart, for longer than the
// total bound; no gap reaches the idle time-out.
struct DripCase {
    const char* name;
    Millis gap;
};

class TotalBound : public ::testing::TestWithParam<DripCase> {};

TEST_P(TotalBound, DrippingServerFailsTooSlowAfterAboutAMinute)
{
    const Millis gap = GetParam().gap;
    ASSERT_LT(gap.count(), pop3::kIdleTimeoutMs);
    const std::size_t drops = static_cast<std::size_t>(pop3::kTotalBoundMs * 3 / 2 / gap.count());
    const std::string statusLine = "+OK " + std::string(drops, 'd') + "\r\n";
    Transport t(Wire::kPlain);
    const auto server = t.Serve(Script().C("STAT").SendBytewise(statusLine, gap));
    ASSERT_TRUE(t.Open("127.0.0.1", server->Port()));
    std::string answer;
    const auto start = Clock::now();
    const pop3::Result r = pop3::Command(t.Conn(), "STAT", answer);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(r.failure, pop3::Failure::kTooSlow);
    EXPECT_GE(elapsed, pop3::kTotalBoundMs);
    EXPECT_LT(elapsed, pop3::kTotalBoundMs + pop3::kIdleTimeoutMs);
    EXPECT_FALSE(t.Conn().InStep());
    t.Close(); // the server's drip outlives the client: nothing more to check on its side
}

INSTANTIATE_TEST_SUITE_P(Cases, TotalBound,
                         ::testing::Values(DripCase{"ByteEveryTwoAndAHalfSeconds", Millis(2500)},
                                           DripCase{"ByteEveryFiftyMilliseconds", Millis(50)}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace pop3test
