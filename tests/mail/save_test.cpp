#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mail/save.h"
#include "mail/scratch_dir.h"

namespace mail {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

using testing::ReadFile;

class SaveLinesToFileTest : public ::testing::Test {
protected:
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
    base::TextLines lines(std::string("Subject: x\r\n\r\n\xE3\x81\x82 body\nnul\0byte\r.dot"sv));
    const fs::path target = dir_ / "m.eml";
    EXPECT_EQ(SaveLinesToFile(lines, target.string()), std::nullopt);
    EXPECT_EQ(ReadFile(target), "Subject: x\r\n\r\n\xE3\x81\x82 body\r\nnul\0byte\r\n.dot\r\n"sv);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"m.eml"}) << "no temporary file may be left";
}

TEST_F(SaveLinesToFileTest, ReplacesAnExistingFileWhole)
{
    const fs::path target = dir_ / "m.eml";
    std::ofstream(target) << std::string(10000, 'x');
    EXPECT_EQ(SaveLinesToFile(base::TextLines("short"), target.string()), std::nullopt);
    EXPECT_EQ(ReadFile(target), "short\r\n");
}

TEST_F(SaveLinesToFileTest, NewFileGetsOrdinaryPermissions)
{
    const fs::path target = dir_ / "m.eml";
    const mode_t old = ::umask(022);
    EXPECT_EQ(SaveLinesToFile(base::TextLines("x"), target.string()), std::nullopt);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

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
        if (::setgid(65534) == 0 && ::setuid(65534) == 0)
            answer = SaveLinesToFile(lines, path).value_or("saved");
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buf[512];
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
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                              | fs::perms::others_read | fs::perms::others_exec);
    if (::geteuid() != 0)
        fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(SaveAsUnprivileged(base::TextLines("new"), target.string()),
              "Unable to create file \"" + target.string() + "\"");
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
    fs::create_directory(target);
    std::ofstream(target / "keep") << "old";
    EXPECT_EQ(SaveLinesToFile(base::TextLines("new"), target.string()), "Stream write error");
    EXPECT_EQ(ReadFile(target / "keep"), "old");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"m.eml"}) << "the temporary file must be removed";
}

} // namespace
} // namespace mail
