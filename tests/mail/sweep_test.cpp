// The start-up sweep: a spool file or cache temporary left by a run that was
// killed holding it goes; one that a running copy holds stays; nothing else
// in the folder is ever touched.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/private_files.h"
#include "mail/header_cache.h"
#include "mail/scratch_dir.h"
#include "mail/spool.h"

namespace mail {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchDir;

constexpr int kWaitMs = 10'000;

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// True when `fd` became readable (or closed) within kWaitMs.
bool Ready(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kWaitMs) == 1;
}

// What a child holds; it signals on `ready` once made, and keeps the file
// until `release` closes. Set up in the child through these globals, as
// fork copies them.
int gReady = -1;
int gRelease = -1;

void Signal()
{
    (void)!::write(gReady, "r", 1);
    Ready(gRelease);
}

struct SweepCase {
    const char* name;
    std::function<void(const fs::path& folder)> make; // in the child: makes the file, calls Signal, cleans up
    bool killed;                                       // the holder dies with the file still there
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

void SpoolInProgress(const fs::path& folder)
{
    MessageSpool spool(folder);
    (void)spool.Append("+OK 100000 octets\r\n" + std::string(40000, 'x'));
    Signal();
}

void CacheRebuildInProgress(const fs::path& folder)
{
    base::PrivateFile temp = base::PrivateFile::Create(base::Folder::OpenPrivate(folder), HeaderCache::kTemporaryPrefix);
    (void)!::write(temp.fd(), "half a cache", 12);
    Signal();
}

const SweepCase kSweeps[] = {
    {"KilledRetrievalLeavesNothing", SpoolInProgress, true},
    {"KilledCacheRebuildLeavesNothing", CacheRebuildInProgress, true},
    {"RunningRetrievalKeepsItsSpool", SpoolInProgress, false},
    {"RunningCacheRebuildKeepsItsFile", CacheRebuildInProgress, false},
};

class SweepTest : public ::testing::TestWithParam<SweepCase> {
protected:
    ScratchDir dir_;
    fs::path folder_ = dir_ / "cache";
};

TEST_P(SweepTest, TakesOnlyWhatNoRunningCopyHolds)
{
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        gReady = ready[1];
        gRelease = release[0];
        ::close(release[1]);
        GetParam().make(folder_);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    const bool holding = Ready(ready[0]) && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (GetParam().killed) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(holding) << "the child made no file";
    ASSERT_EQ(Names(folder_).size(), 1u) << "the file the child held";

    EXPECT_EQ(SweepStaleFiles(folder_), GetParam().killed ? 1u : 0u);
    EXPECT_EQ(Names(folder_).size(), GetParam().killed ? 0u : 1u);
    ::close(release[1]); // a live holder ends now and takes its own file away
    if (!GetParam().killed)
        ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(Names(folder_).empty());
}

INSTANTIATE_TEST_SUITE_P(Holders, SweepTest, ::testing::ValuesIn(kSweeps),
                         [](const auto& info) { return std::string(info.param.name); });

// Only this program's names, only regular files, never through a link.
TEST(Sweep, LeavesEverythingElseAlone)
{
    ScratchDir dir;
    const fs::path folder = dir / "cache";
    fs::create_directories(folder / ".retr-spool-a-folder");
    std::ofstream(folder / "0123.cache") << "a cache";
    std::ofstream(folder / "notes.retr-spool-x") << "not ours by name";
    std::ofstream(dir / "outside") << "keep";
    fs::create_symlink(dir / "outside", folder / ".retr-spool-link");
    std::ofstream(folder / ".retr-spool-stale") << "left by a crash";
    std::ofstream(folder / ".cache-rebuild-stale") << "left by a crash";

    EXPECT_EQ(SweepStaleFiles(folder), 2u);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{".retr-spool-a-folder", ".retr-spool-link", "0123.cache",
                                                       "notes.retr-spool-x"}));
    EXPECT_EQ(ReadFile(dir / "outside"), "keep");
}

TEST(Sweep, MissingFolderIsNoError)
{
    ScratchDir dir;
    EXPECT_EQ(SweepStaleFiles(dir / "no-such"), 0u);
}

} // namespace
} // namespace mail
