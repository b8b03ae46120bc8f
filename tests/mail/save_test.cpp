/*
 * Saves messages into scratch folders and checks the bytes, the mode, the error text and what is
 * left in the folder. The mode and sweep tests go through SaveBy, which takes a message to its
 * target as plain bytes or by way of a spool file. Whatever would change the whole test process,
 * such as the umask or the user id, happens in a forked child that answers by exit code or pipe. A
 * save that works gives nullopt, otherwise the words of the error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/private_files.h"
#include "mail/save.h"
#include "mail/spool.h"
#include "mail/scratch_dir.h"

namespace mail {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

using testing::ReadFile;

class SaveToFileTest : public ::testing::Test {
protected:
    // The names come in whatever order the file system lists them, so a comparison with a list is
    // only dependable while a single entry is expected.
    std::vector<std::string> FolderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path()))
            names.push_back(e.path().filename().string());
        return names;
    }
    testing::ScratchDir dir_;
};

TEST_F(SaveToFileTest, WritesTheBytesExactly)
{
    // The sv suffix takes the length from the literal, so the NUL is part of the message; a plain
    // C string would end at "nul". The lone CR and the dot after it would show any line-end
    // conversion or dot handling.
    const std::string_view bytes = "Subject: x\r\n\r\n\xE3\x81\x82 body\nnul\0byte\r.dot"sv;
    const fs::path target = dir_ / "m.eml";
    EXPECT_EQ(SaveBytesToFile(bytes, target.string()), std::nullopt);
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"m.eml"}) << "no temporary file may be left";
}

TEST_F(SaveToFileTest, ReplacesAnExistingFileWhole)
{
    const fs::path target = dir_ / "m.eml";
    // The old file is 10000 bytes and the new one 7, so writing over it in place without
    // truncating would leave a tail of x.
    std::ofstream(target) << std::string(10000, 'x');
    EXPECT_EQ(SaveBytesToFile("short\r\n", target.string()), std::nullopt);
    EXPECT_EQ(ReadFile(target), "short\r\n");
}

// The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those fails
// the comparison too.
mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Runs `body` in a forked child (whose umask it may change) and gives its exit code.
int InChild(const std::function<int()>& body)
{
    // _exit ends the child without running the exit handlers or flushing the stdio buffers it
    // inherited from the test program. A failed EXPECT in the child would not count in the parent,
    // so the body must put its verdict in the exit code. A failed fork or a child killed by a
    // signal gives -1.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// How a message reaches the file: from bytes, or from a spool file that is
// moved (same file system) or copied (another one: /dev/shm).
enum class Way { kBytes, kSpoolMoved, kSpoolCopied };

// Nothing here chooses between moving and copying: that follows from the file system spoolFolder
// is on. The target ends up with the same five bytes by each way.
std::optional<std::string> SaveBy(Way way, const fs::path& spoolFolder, const fs::path& target)
{
    if (way == Way::kBytes)
        return SaveBytesToFile("new\r\n", target.string());
    // The spool wants a whole server answer; it drops the status line and the closing dot line,
    // which leaves "new\r\n".
    MessageSpool spool(spoolFolder);
    if (!spool.Append("+OK\r\nnew\r\n.\r\n") || !spool.Finish())
        return "spool failed";
    return SaveSpoolToFile(spool, target.string());
}

struct SaveWay {
    const char* name;
    Way way;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const SaveWay& w, std::ostream* os) { *os << w.name; }
const SaveWay kWays[] = {{"Bytes", Way::kBytes},
                         {"SpoolMoved", Way::kSpoolMoved},
                         {"SpoolCopied", Way::kSpoolCopied}};

class SaveModeTest : public ::testing::TestWithParam<std::tuple<SaveWay, mode_t>> {
protected:
    void SetUp() override
    {
        // Only the copying way needs a folder elsewhere. After an early return or a skip shm_ is
        // still empty, and TearDown, which runs even then, has nothing to remove.
        if (Current() != Way::kSpoolCopied)
            return;
        if (!fs::is_directory("/dev/shm"))
            GTEST_SKIP() << "no second file system to spool on";
        // mkdtemp writes the final name over the X's, so the pattern has to sit in the writable
        // member that TearDown reads later.
        shm_ = "/dev/shm/quorvane-spool-XXXXXX";
        ASSERT_NE(::mkdtemp(shm_.data()), nullptr);
    }
    void TearDown() override
    {
        if (!shm_.empty())
            fs::remove_all(shm_);
    }
    Way Current() const { return std::get<0>(GetParam()).way; }
    fs::path SpoolFolder() const { return shm_.empty() ? dir_ / "cache" : fs::path(shm_); }

    testing::ScratchDir dir_;
    std::string shm_;
};

// A file saved over keeps its mode: a private 0600 message stays private.
TEST_P(SaveModeTest, AFileSavedOverKeepsItsMode)
{
    const mode_t mode = std::get<1>(GetParam());
    const fs::path target = dir_ / "m.eml";
    std::ofstream(target) << "old";
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    EXPECT_EQ(SaveBy(Current(), SpoolFolder(), target), std::nullopt);
    EXPECT_EQ(ReadFile(target), "new\r\n");
    EXPECT_EQ(ModeOf(target), mode);
}

// A new file gets 0666 less the mask the program read at its start; a mask
// changed later (here to 0) is not looked at again, and the save changes none.
TEST_P(SaveModeTest, ANewFileGetsTheStartingUmask)
{
    // Turns the expected mode into the mask that yields it: 0640 ^ 0666 is 0026, and 0666 less
    // 0026 is 0640 again.
    const mode_t mask = std::get<1>(GetParam()) ^ 0666;
    const fs::path target = dir_ / "m.eml";
    const int code = InChild([&] {
        ::umask(mask);
        // Has to run between the two umask calls. A save that asked for the current mask would
        // find 0 and make the file 0666.
        base::ReadCreationMask();
        ::umask(0);
        const bool saved = SaveBy(Current(), SpoolFolder(), target) == std::nullopt;
        // umask returns the mask it replaces, so 0 here means the save left it alone. If both
        // checks fail the code is 3.
        return (saved ? 0 : 1) | (::umask(0) == 0 ? 0 : 2);
    });
    EXPECT_EQ(code, 0) << "1: the save failed, 2: the save changed the umask";
    EXPECT_EQ(ModeOf(target), std::get<1>(GetParam()));
}

// Three ways by three modes make nine tests, named like Bytes_0600; GoogleTest takes only letters,
// digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(WaysAndModes, SaveModeTest,
                         ::testing::Combine(::testing::ValuesIn(kWays), ::testing::Values(0600, 0640, 0644)),
                         [](const auto& info) {
                             char mode[8];
                             std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(std::get<1>(info.param)));
                             return std::string(std::get<0>(info.param).name) + "_" + mode;
                         });

// ---- the sweep of a save's own stale temporaries before each save ----

enum class Kind { kFile, kLockedFile, kSymlink, kFolder, kFifo };

// One entry lying in the target's folder before the save, and whether the save should remove it.
struct SweepEntry {
    const char* name; // the row's name
    std::string file; // the entry's name in the folder
    Kind kind;
    bool old;         // last changed an hour ago, else just now
    bool swept;
};
void PrintTo(const SweepEntry& e, std::ostream* os) { *os << e.name; }

const std::string kSuffix = "0a1b2c3d4e5z"; // as PrivateFile::Create makes them: 12 of [0-9a-z]

// The first row is the one that must go; each other row changes one thing about it, its age, lock,
// name or kind. The table uses kSuffix, which therefore has to stay defined above it: these
// objects are initialised in the order they are written.
const SweepEntry kSweepEntries[] = {
    {"LeftByAKilledSaveGoes", ".eml-save-" + kSuffix, Kind::kFile, true, true},
    {"FreshOneStays", ".eml-save-" + kSuffix, Kind::kFile, false, false},
    {"OneASaveHoldsStays", ".eml-save-" + kSuffix, Kind::kLockedFile, true, false},
    {"ShorterNameStays", ".eml-save-0a1b2c", Kind::kFile, true, false},
    {"LongerNameStays", ".eml-save-" + kSuffix + ".eml", Kind::kFile, true, false},
    {"UpperCaseSuffixStays", ".eml-save-0A1B2C3D4E5Z", Kind::kFile, true, false},
    {"OtherPrefixStays", ".eml-savex" + kSuffix, Kind::kFile, true, false},
    {"UsersOwnFileStays", "notes.eml", Kind::kFile, true, false},
    {"SymlinkStaysAndItsTargetToo", ".eml-save-" + kSuffix, Kind::kSymlink, true, false},
    {"FolderStays", ".eml-save-" + kSuffix, Kind::kFolder, true, false},
    {"FifoStays", ".eml-save-" + kSuffix, Kind::kFifo, true, false},
};

// Gives `path` (never a link's target) the time of an hour ago.
void Age(const fs::path& path)
{
    const timespec past{::time(nullptr) - 3600, 0};
    const timespec times[2] = {past, past};
    // Without AT_SYMLINK_NOFOLLOW the link's target would get the old time and the link itself
    // would stay fresh.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class SaveSweepTest : public ::testing::TestWithParam<std::tuple<SweepEntry, SaveWay>> {
protected:
    const SweepEntry& Entry() const { return std::get<0>(GetParam()); }
    // Makes the entry; a locked file stays locked while `held_` is open (an
    // flock of another open file description, as a running save holds it).
    void Make(const fs::path& path)
    {
        const Kind kind = Entry().kind;
        if (kind == Kind::kFile || kind == Kind::kLockedFile)
            std::ofstream(path) << "half a message";
        if (kind == Kind::kLockedFile) {
            held_ = base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(held_.get(), LOCK_EX | LOCK_NB), 0);
        }
        if (kind == Kind::kSymlink) {
            // The target is an old plain file as well, so a sweep that followed the link would not
            // be held back by a fresh time or a wrong kind.
            std::ofstream(outside_ / "target") << "not ours";
            Age(outside_ / "target");
            fs::create_symlink(outside_ / "target", path);
        }
        if (kind == Kind::kFolder)
            fs::create_directory(path);
        // Opening a FIFO for reading blocks until a writer comes, so a sweep that opened this one
        // plainly would hang the test.
        if (kind == Kind::kFifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        // Must stay last, because making or filling the entry sets its time to now.
        if (Entry().old)
            Age(path);
    }
    testing::ScratchDir dir_;
    testing::ScratchDir outside_;
    base::UniqueFd held_;
};

TEST_P(SaveSweepTest, TakesOnlyItsOwnStaleTemporaries)
{
    const fs::path entry = dir_ / Entry().file;
    Make(entry);
    const fs::path target = dir_ / "m.eml";
    EXPECT_EQ(SaveBy(std::get<1>(GetParam()).way, dir_ / "cache", target), std::nullopt);
    EXPECT_EQ(ReadFile(target), "new\r\n");
    // symlink_status looks at the entry itself; a plain exists would follow the link and answer
    // for its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !Entry().swept);
    if (Entry().kind == Kind::kSymlink) {
        EXPECT_EQ(ReadFile(outside_ / "target"), "not ours");
    }
}

// Eleven entries by two ways, bytes and moved spool; the copying way is not run here.
INSTANTIATE_TEST_SUITE_P(EntriesAndWays, SaveSweepTest,
                         ::testing::Combine(::testing::ValuesIn(kSweepEntries),
                                            ::testing::Values(kWays[0], kWays[1])),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Runs the save as an unprivileged user when the test runs as root, who could
// otherwise write into any folder; the answer comes back through a pipe.
std::string SaveAsUnprivileged(std::string_view bytes, const std::string& path)
{
    // "saved" stands for nullopt, so success and each error can travel through the pipe as one
    // text.
    if (::geteuid() != 0)
        return SaveBytesToFile(bytes, path).value_or("saved");
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string answer = "could not drop privileges";
        // The group goes first, since a process that has given up root can no longer change it. If
        // either call fails, the prepared answer goes back and the test fails with that text.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0)
            answer = SaveBytesToFile(bytes, path).value_or("saved");
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buf[512];
    // The read returns 0 only when no write end is open any more, which is why the parent closes
    // its own before this loop.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return answer;
}

TEST_F(SaveToFileTest, UnwritableFolderReportsCreateAndLeavesOldFileIntact)
{
    const fs::path target = dir_ / "m.eml";
    std::ofstream(target) << "old";
    // The scratch folder starts as 0700. With 0755 the unprivileged child can reach the target in
    // a folder owned by root but cannot make files there.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                              | fs::perms::others_read | fs::perms::others_exec);
    // An ordinary user owns the folder, so the write bit has to be taken from the owner as well.
    if (::geteuid() != 0)
        fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(SaveAsUnprivileged("new\r\n", target.string()),
              "Unable to create file \"" + target.string() + "\"");
    fs::permissions(dir_.path(), fs::perms::owner_all);
    EXPECT_EQ(ReadFile(target), "old");
}

TEST_F(SaveToFileTest, MissingFolderReportsCreate)
{
    // A save does not make missing parent folders; it reports the same error as for a folder it
    // may not write to.
    const std::string target = (dir_ / "no-such-folder" / "m.eml").string();
    EXPECT_EQ(SaveBytesToFile("x", target), "Unable to create file \"" + target + "\"");
}

TEST_F(SaveToFileTest, FailedWriteReportsStreamErrorAndLeavesOldFileIntact)
{
    // A directory where the file should go: the data can be written but not put in place.
    const fs::path target = dir_ / "m.eml";
    // A file cannot be renamed over a folder, so the save gets as far as its last step and fails
    // there, with other words than a failed create.
    fs::create_directory(target);
    std::ofstream(target / "keep") << "old";
    EXPECT_EQ(SaveBytesToFile("new\r\n", target.string()), "Stream write error");
    EXPECT_EQ(ReadFile(target / "keep"), "old");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"m.eml"}) << "the temporary file must be removed";
}

} // namespace
} // namespace mail
