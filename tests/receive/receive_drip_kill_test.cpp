// A receive from a server that drips its answers and breaks sessions off
// mid-answer, killed with SIGKILL at random moments (anywhere within the time
// a whole receive takes, and just after files have appeared in tmp/, before
// their batch's rename), never stores a message twice and never leaves a
// partial or foreign file in new/ or cur/; the receive after each kill, from
// the same server no longer breaking off, sweeps tmp/ and brings in the
// rest: each message exactly once, byte for byte as the .eml save holds it
// (dots undone, bare LFs made CR LF).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "tests/receive/drip_server.h"
#include "tests/receive/receive_run.h"

namespace receivetest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 160;
constexpr int kRounds = 20;
constexpr int kLeastRounds = 8; // past these, rounds stop once the budget is spent
constexpr auto kBudget = std::chrono::seconds(25); // on a slow or crowded machine
constexpr DripServer::Faults kDripping{0.25, 0};
constexpr DripServer::Faults kBreaking{0.25, 0.03}; // most sessions break off

struct Line {
    std::string text;
    bool bareLf;
};

// Message `seq`'s lines: some begin with a dot (one is only a dot), some end
// in a bare LF (never right before a dot line or the end), every 40th is
// over 100 KB.
std::vector<Line> LinesOf(int seq)
{
    std::vector<Line> lines{{"From: sender" + std::to_string(seq) + "@example.jp", false},
                            {"Subject: drip " + std::to_string(seq), false},
                            {"X-Seq: " + std::to_string(seq), false},
                            {"", false}};
    const int body = seq % 40 == 7 ? 1400 : 10 + seq % 50;
    for (int i = 0; i < body; ++i) {
        const bool dot = i % 6 == 0 && !lines.back().bareLf;
        std::string text = i % 13 == 3 && dot ? "." : (dot ? "." : "") + std::string(i % 9 == 0 ? ".." : "")
            + "line " + std::to_string(i) + " of message " + std::to_string(seq) + " and some words to fill it";
        lines.push_back({std::move(text), seq % 3 == 0 && i % 4 == 1 && i + 1 < body && (i + 1) % 6 != 0});
    }
    return lines;
}

std::string Stored(int seq)
{
    if (seq < 1 || seq > kMessages)
        return {};
    std::string out;
    for (const Line& line : LinesOf(seq))
        out += line.text + "\r\n";
    return out;
}

std::string Wire(int seq)
{
    std::string out;
    for (const Line& line : LinesOf(seq))
        out += (line.text.starts_with('.') ? "." : "") + line.text + (line.bareLf ? "\n" : "\r\n");
    return out + ".\r\n";
}

std::vector<DripServer::Message> Mailbox()
{
    std::vector<DripServer::Message> mailbox;
    for (int seq = 1; seq <= kMessages; ++seq)
        mailbox.push_back({"drip-" + std::to_string(seq) + "-uid", Wire(seq), Stored(seq).size()});
    return mailbox;
}

// Every file in new/ and cur/ is a sound copy, none twice.
StoreCensus ExpectSound(const fs::path& root, const std::string& when)
{
    const StoreCensus census = TakeCensus(OnlyMaildir(root), Stored);
    EXPECT_THAT(census.problems, ::testing::IsEmpty()) << when;
    for (const auto& [seq, copies] : census.copies)
        EXPECT_EQ(copies, 1) << "message " << seq << " stored " << copies << " times, " << when;
    return census;
}

bool HasFiles(const fs::path& folder)
{
    std::error_code error;
    return fs::exists(folder, error) && !fs::is_empty(folder, error);
}

// Waits (bounded) until the receive has a file in tmp/: one written, its
// batch not yet renamed.
bool WaitForTmpFile(const fs::path& root, Clock::duration bound)
{
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        const fs::path maildir = OnlyMaildir(root);
        if (!maildir.empty() && HasFiles(maildir / "tmp"))
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// Forgets a random part of the store, so that the next receive has work.
void ForgetSome(const fs::path& root, std::mt19937& random)
{
    const double share = std::uniform_real_distribution<double>(0.3, 1.0)(random);
    for (const char* sub : {"new", "cur"}) {
        const fs::path folder = OnlyMaildir(root) / sub;
        if (!fs::exists(folder))
            continue;
        for (const auto& entry : fs::directory_iterator(folder))
            if (std::uniform_real_distribution<double>(0, 1)(random) < share)
                fs::remove(entry.path());
    }
}

TEST(ReceiveKill, DrippingAndBreakingServerKilledAnywhereStoresEachMessageExactlyOnce)
{
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    DripServer server(Mailbox(), seed);
    ReceiveHome home;
    home.StorePassword("drip", server.Port(), "drip-password");
    const std::vector<std::string> args{"--receive", "--account", "drip@127.0.0.1:" + std::to_string(server.Port())};

    // A whole receive of the dripping mailbox, timed, says how long one takes
    // here and now (the machine's load included); it also shows the drips
    // stored right. Its store is then removed.
    server.SetFaults(kDripping);
    const auto started = Clock::now();
    const ProgramRun first = home.Run(args);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(ExpectSound(home.StoreRoot(), "after the timed receive").copies.size(), std::size_t{kMessages});
    fs::remove_all(home.StoreRoot());

    int killedMidway = 0; // kills that left some messages for later
    int killedInBatch = 0; // kills with a written file not yet renamed
    const auto budgetEnd = Clock::now() + kBudget;
    int rounds = 0;
    for (int round = 0; round < kRounds && (round < kLeastRounds || Clock::now() < budgetEnd); ++round) {
        ++rounds;
        const std::string when = "round " + std::to_string(round);
        server.SetFaults(kBreaking);
        const pid_t pid = home.Start(args);
        if (round % 2 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<long long>(0, whole.count())(random)));
        else if (WaitForTmpFile(home.StoreRoot(), 3 * whole))
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<long long>(0, whole.count() / 50)(random)));
        const fs::path maildir = OnlyMaildir(home.StoreRoot());
        home.Kill(pid);
        killedInBatch += !maildir.empty() && HasFiles(maildir / "tmp") ? 1 : 0;
        const StoreCensus killed = ExpectSound(home.StoreRoot(), "after the kill of " + when);
        killedMidway += killed.copies.size() < std::size_t{kMessages} ? 1 : 0;

        server.SetFaults(kDripping);
        const ProgramRun rest = home.Run(args);
        EXPECT_EQ(rest.exitCode, 0) << rest.err;
        const StoreCensus done = ExpectSound(home.StoreRoot(), "after the receive of " + when);
        EXPECT_EQ(done.copies.size(), std::size_t{kMessages}) << when;
        EXPECT_FALSE(HasFiles(OnlyMaildir(home.StoreRoot()) / "tmp"))
            << "what a killed receive left in tmp/ stays, " << when;
        ForgetSome(home.StoreRoot(), random);
    }
    EXPECT_GT(killedMidway, 0) << "no kill landed before a receive was done: the test proved nothing";
    EXPECT_GT(killedInBatch, 0) << "no kill landed between a file and its rename";
    EXPECT_GT(server.BrokenOff(), 0) << "no session was broken off";
    EXPECT_GT(server.DrippedAnswers(), 0);
    std::cout << "whole receive " << whole.count() / 1000 << " ms; " << rounds << " rounds, " << killedMidway
              << " kills midway, " << killedInBatch << " in a batch; " << server.Sessions() << " sessions, " << server.BrokenOff()
              << " broken off, " << server.DrippedAnswers() << " answers dripped\n";
}

} // namespace
} // namespace receivetest
