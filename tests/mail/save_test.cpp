/*
 * Checks that saving a message writes its lines with CR LF and puts the file in place as a whole,
 * so that a failed save leaves the old content and no temporary file. The message comes straight
 * from lines or through a spool filled with a server answer, and SaveBy makes these look alike to
 * the tests on file modes. The umask and the user id belong to the whole process, so they are
 * changed in forked children only, which report back by exit code or pipe.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

class SaveLinesToFileTest : public ::testing::Test {
protected:
    // Lists the folder after a save, so that a temporary file left behind shows up beside the
    // expected name.
    std::vector<std::string> FolderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path()))
            names.push_back(e.path().filename().string());
        return names;
    }
    testing::ScratchDir dir_;
};

TEST_F(SaveLinesToFileTest, WritesEveryLineWithCrLfAndKeepsBytes)
{
    // CR LF, a lone LF and a lone CR each end a line, and the last line gets an ending it did not
    // have. The sv suffix keeps the zero byte in the data.
    base::TextLines lines(std::string("Subject: x\r\n\r\n\xE3\x81\x82 body\nnul\0byte\r.dot"sv));
    const fs::path target = dir_ / "m.eml";
    EXPECT_EQ(SaveLinesToFile(lines, target.string()), std::nullopt);
    EXPECT_EQ(ReadFile(target), "Subject: x\r\n\r\n\xE3\x81\x82 body\r\nnul\0byte\r\n.dot\r\n"sv);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"m.eml"}) << "no temporary file may be left";
}

TEST_F(SaveLinesToFileTest, ReplacesAnExistingFileWhole)
{
    const fs::path target = dir_ / "m.eml";
    // Far longer than the new text, so writing over it without dropping the rest would show.
    std::ofstream(target) << std::string(10000, 'x');
    EXPECT_EQ(SaveLinesToFile(base::TextLines("short"), target.string()), std::nullopt);
    EXPECT_EQ(ReadFile(target), "short\r\n");
}

mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Runs `body` in a forked child (whose umask it may change) and gives its exit code.
int InChild(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    // _exit ends the child at once, without the exit handlers inherited from the parent and
    // without running further tests.
    if (child == 0)
        ::_exit(body());
    int status = 0;
    // No exit status is -1, so a failed fork or a child ended by a signal stays apart from the
    // body's own codes.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// How a message reaches the file: from lines, or from a spool file that is
// moved (same file system) or copied (another one: /dev/shm).
enum class Way { kLines, kSpoolMoved, kSpoolCopied };

std::optional<std::string> SaveBy(Way way, const fs::path& spoolFolder, const fs::path& target)
{
    if (way == Way::kLines)
        return SaveLinesToFile(base::TextLines("new"), target.string());
    MessageSpool spool(spoolFolder);
    // The spool takes the answer as the server sends it. The status line and the ending dot do not
    // reach the file, so the result is "new" with CR LF, the same as from lines.
    if (!spool.Append("+OK\r\nnew\r\n.\r\n") || !spool.Finish())
        return "spool failed";
    return SaveSpoolToFile(spool, target.string());
}

struct SaveWay {
    const char* name;
    Way way;
};
void PrintTo(const SaveWay& w, std::ostream* os) { *os << w.name; }
const SaveWay kWays[] = {{"Lines", Way::kLines}, {"SpoolMoved", Way::kSpoolMoved}, {"SpoolCopied", Way::kSpoolCopied}};

class SaveModeTest : public ::testing::TestWithParam<std::tuple<SaveWay, mode_t>> {
protected:
    void SetUp() override
    {
        if (Current() != Way::kSpoolCopied)
            return;
        if (!fs::is_directory("/dev/shm"))
            GTEST_SKIP() << "no second file system to spool on";
        // mkdtemp writes the real name over the X's, so shm_ then holds the folder's path.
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
    // Set outright because the mode a new file gets depends on the umask.
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    EXPECT_EQ(SaveBy(Current(), SpoolFolder(), target), std::nullopt);
    EXPECT_EQ(ReadFile(target), "new\r\n");
    EXPECT_EQ(ModeOf(target), mode);
}

// A new file gets 0666 less the mask the program read at its start; a mask
// changed later (here to 0) is not looked at again, and the save changes none.
TEST_P(SaveModeTest, ANewFileGetsTheStartingUmask)
{
    // The mask that leaves the wanted mode from 0666: for 0640 it is 0026, and 0666 less 0026 is
    // 0640 again.
    const mode_t mask = std::get<1>(GetParam()) ^ 0666;
    const fs::path target = dir_ / "m.eml";
    const int code = InChild([&] {
        ::umask(mask);
        // The mask has to be read while it is still in force. If the later change to 0 counted,
        // the file would come out as 0666.
        base::ReadCreationMask();
        ::umask(0);
        const bool saved = SaveBy(Current(), SpoolFolder(), target) == std::nullopt;
        // umask returns the earlier mask, so this tells whether the save left it at 0. The two
        // bits add up, and 3 means that both checks failed.
        return (saved ? 0 : 1) | (::umask(0) == 0 ? 0 : 2);
    });
    EXPECT_EQ(code, 0) << "1: the save failed, 2: the save changed the umask";
    EXPECT_EQ(ModeOf(target), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(WaysAndModes, SaveModeTest,
                         ::testing::Combine(::testing::ValuesIn(kWays), ::testing::Values(0600, 0640, 0644)),
                         [](const auto& info) {
                             char mode[8];
                             std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(std::get<1>(info.param)));
                             return std::string(std::get<0>(info.param).name) + "_" + mode;
                         });

// Runs the save as an unprivileged user when the test runs as root, who could
// otherwise write into any folder; the answer comes back through a pipe.
std::string SaveAsUnprivileged(const base::TextLines& lines, const std::string& path)
{
    if (::geteuid() != 0)
        return SaveLinesToFile(lines, path).value_or("saved");
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string answer = "could not drop privileges";
        // The group goes first: after setuid the process no longer has the right to change it.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0)
            answer = SaveLinesToFile(lines, path).value_or("saved");
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buf[512];
    // read returns 0 only when no write end is open, which is why the parent has closed its own
    // before this loop.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return answer;
}

TEST_F(SaveLinesToFileTest, UnwritableFolderReportsCreateAndLeavesOldFileIntact)
{
    const fs::path target = dir_ / "m.eml";
    std::ofstream(target) << "old";
    // Serves the run as root: others may read and enter the folder but not write.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                              | fs::perms::others_read | fs::perms::others_exec);
    // Without root the test owns the folder, so the owner's right to write has to go as well.
    if (::geteuid() != 0)
        fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(SaveAsUnprivileged(base::TextLines("new"), target.string()),
              "Unable to create file \"" + target.string() + "\"");
    // Gives write access back so that the folder can be cleaned up.
    fs::permissions(dir_.path(), fs::perms::owner_all);
    EXPECT_EQ(ReadFile(target), "old");
}

TEST_F(SaveLinesToFileTest, MissingFolderReportsCreate)
{
    const std::string target = (dir_ / "no-such-folder" / "m.eml").string();
    EXPECT_EQ(SaveLinesToFile(base::TextLines("x"), target), "Unable to create file \"" + target + "\"");
}

TEST_F(SaveLinesToFileTest, FailedWriteReportsStreamErrorAndLeavesOldFileIntact)
{
    // A directory where the file should go: the data can be written but not put in place.
    const fs::path target = dir_ / "m.eml";
    // A file cannot be renamed over a directory, so the save fails at its last step. The file
    // inside shows that the directory was not cleared away either.
    fs::create_directory(target);
    std::ofstream(target / "keep") << "old";
    EXPECT_EQ(SaveLinesToFile(base::TextLines("new"), target.string()), "Stream write error");
    EXPECT_EQ(ReadFile(target / "keep"), "old");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"m.eml"}) << "the temporary file must be removed";
}

} // namespace
} // namespace mail
