// A receive killed with SIGKILL at random moments (anywhere within the time
// a whole receive takes) never stores a message twice, never leaves a
// partial or foreign file in new/ or cur/, and the receives after it bring
// in the rest: in the end each of the 500 messages
// is there exactly once, byte for byte as the .eml save holds it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/fixtures/dovecot_fixture.h"
#include "tests/receive/receive_run.h"

namespace receivetest {
namespace {

constexpr int kLines = 60; // about 2.5 KB a message
constexpr int kStages = 5;
constexpr int kPerStage = 100;
constexpr int kKillsPerStage = 10;

// Every file in the inbox is a sound copy, none twice, and at most `count`.
void ExpectSound(const StoreCensus& census, int count, const std::string& when)
{
    EXPECT_THAT(census.problems, ::testing::IsEmpty()) << when;
    for (const auto& [seq, copies] : census.copies) {
        EXPECT_EQ(copies, 1) << "message " << seq << " stored " << copies << " times, " << when;
        EXPECT_LE(seq, count) << when;
    }
}

TEST(ReceiveKill, KilledAnywhereStoresEachMessageExactlyOnce)
{
    ReceiveHome home;
    fixtures::DovecotOptions options;
    options.rawlog = false;
    fixtures::DovecotServer server(options);
    home.StorePassword(server.User(), server.PlainPort(), server.Password());
    const std::vector<std::string> args{"--receive", "--account",
                                        server.User() + "@127.0.0.1:" + std::to_string(server.PlainPort())};
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int count = 0;
    int killedMidway = 0; // kills that left some of the stage's messages for later
    for (int stage = 0; stage < kStages; ++stage) {
        for (int i = 0; i < kPerStage; ++i)
            server.AddMessage(TestMessage(++count, kLines));
        // A whole receive of the mailbox, timed, says how long one takes here
        // and now (the machine's load included); its store is then removed,
        // so that the kills below interrupt a receive of all of it.
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(home.Run(args).exitCode, 0);
        const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        std::filesystem::remove_all(home.StoreRoot());
        for (int kill = 0; kill < kKillsPerStage; ++kill) {
            const pid_t pid = home.Start(args);
            // Anywhere from the start-up to the last rename.
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<long long>(0, whole.count())(random)));
            home.Kill(pid);
            const StoreCensus census = TakeCensus(OnlyMaildir(home.StoreRoot()), kLines);
            ExpectSound(census, count, "after kill " + std::to_string(kill) + " of stage " + std::to_string(stage));
            killedMidway += census.copies.size() < static_cast<std::size_t>(count) ? 1 : 0;
        }
        const ProgramRun run = home.Run(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const StoreCensus census = TakeCensus(OnlyMaildir(home.StoreRoot()), kLines);
        ExpectSound(census, count, "after the receive of stage " + std::to_string(stage));
        EXPECT_EQ(census.copies.size(), static_cast<std::size_t>(count));
    }
    EXPECT_GT(killedMidway, 0) << "no kill landed before a receive was done: the test proved nothing";
    const StoreCensus census = TakeCensus(OnlyMaildir(home.StoreRoot()), kLines);
    EXPECT_EQ(census.files, 500u);
}

} // namespace
} // namespace receivetest
