// A retrieved message streamed to its spool file: the bytes on disk must be
// what splitting the whole answer into lines, dropping the status and "."
// lines and undoing the dot-stuffing gives, however the answer is cut into
// reads; and the spool file is private and never outlives its message.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_lines.h"
#include "mail/save.h"
#include "mail/scratch_dir.h"
#include "mail/spool.h"

namespace mail {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using testing::ReadFile;
using testing::ScratchDir;

// The message as a line list makes it from the whole answer: the reference.
std::string StoredMessage(std::string_view answer, std::size_t& lineCount)
{
    base::TextLines lines{std::string(answer)};
    lineCount = lines.Count();
    std::string out;
    for (std::size_t i = 1; i + 1 < lines.Count(); ++i) {
        std::string_view line = lines[i];
        if (!line.empty() && line.front() == '.')
            line.remove_prefix(1);
        out.append(line).append("\r\n");
    }
    return out;
}

struct SpoolCase {
    const char* name;
    std::string answer; // a whole RETR answer, ending in CR LF "." CR LF
};

// Feeds `answer` to a spool in pieces of `piece` bytes (0: all at once), or
// split once at `cut`; gives the file's bytes and the spool's line count.
struct Spooled {
    std::string bytes;
    std::uint64_t lines = 0;
};

Spooled Spool(const fs::path& folder, std::string_view answer, std::size_t piece, std::size_t cut = 0)
{
    MessageSpool spool(folder);
    EXPECT_TRUE(spool.Ok());
    if (cut != 0) {
        EXPECT_TRUE(spool.Append(answer.substr(0, cut)));
        EXPECT_TRUE(spool.Append(answer.substr(cut)));
    } else {
        for (std::size_t at = 0; at < answer.size(); at += piece == 0 ? answer.size() : piece)
            EXPECT_TRUE(spool.Append(answer.substr(at, piece == 0 ? answer.size() : piece)));
    }
    EXPECT_TRUE(spool.Finish());
    return {ReadFile(spool.Path()), spool.LineCount()};
}

class SpoolTest : public ::testing::TestWithParam<SpoolCase> {
protected:
    ScratchDir dir_;
};

TEST_P(SpoolTest, WritesTheStoredMessageHoweverTheAnswerIsCut)
{
    const std::string& answer = GetParam().answer;
    std::size_t lines = 0;
    const std::string expected = StoredMessage(answer, lines);
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
        const Spooled got = Spool(dir_.path(), answer, piece);
        EXPECT_EQ(got.bytes, expected) << "pieces of " << piece;
        EXPECT_EQ(got.lines, lines) << "pieces of " << piece;
    }
    for (std::size_t cut = 1; cut < answer.size(); ++cut)
        EXPECT_EQ(Spool(dir_.path(), answer, 0, cut).bytes, expected) << "cut at " << cut;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SpoolTest,
    ::testing::Values(
        SpoolCase{"Plain", "+OK 20 octets\r\nSubject: x\r\n\r\nbody\r\n.\r\n"},
        SpoolCase{"StuffedDots", "+OK\r\n..one dot\r\n...two dots\r\n..\r\n.x\r\nend\r\n.\r\n"},
        SpoolCase{"DotLineInTheMiddle", "+OK\r\na\r\n.\n.\rb\r\n.\r\n"},
        SpoolCase{"LoneCrAndLoneLf", "+OK\rfirst\nsecond\rthird\r\n\r\n\n\r.\r\n"},
        SpoolCase{"EmptyMessage", "+OK\r\n.\r\n"},
        SpoolCase{"OnlyAnEmptyLine", "+OK\r\n\r\n.\r\n"},
        SpoolCase{"EightBitAndNul", std::string("+OK\r\n\xE3\x81\x82\0z\r\n\x1B$B$\"\x1B(B\r\n.\r\n"sv)},
        SpoolCase{"StatusLineEndsWithLoneLf", "+OK 3 octets\nabc\r\n.\r\n"},
        SpoolCase{"CrLfLineEndsLikeAServerSends", "+OK\r\nA\r\nB\r\n\r\nC\r\n.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpoolLimit, FollowsTheAnnouncedSize)
{
    EXPECT_EQ(AnnouncedSize("+OK 52428800 octets"), 52428800u);
    EXPECT_EQ(AnnouncedSize("+OK message follows"), std::nullopt);
    EXPECT_EQ(AnnouncedSize("+OK 99999999999999999999999 octets"), std::nullopt);
    EXPECT_EQ(AnnouncedSize("-ERR 5"), std::nullopt);
    EXPECT_EQ(RetrLimit(100u), 200u + (1u << 20));
    EXPECT_EQ(RetrLimit(std::nullopt), std::uint64_t{4} << 30);
    EXPECT_EQ(RetrLimit(std::uint64_t{1} << 40), std::uint64_t{4} << 30) << "a claim never raises the bound";
}

// A server that sends more than it announced is cut off at the bound.
TEST(SpoolLimit, RefusesBytesPastTheBound)
{
    ScratchDir dir;
    MessageSpool spool(dir.path());
    ASSERT_TRUE(spool.Append("+OK 10 octets\r\n"));
    const std::string block(64 * 1024, 'x');
    bool accepted = true;
    std::size_t sent = 0;
    while (accepted && sent < (std::size_t{4} << 20)) {
        accepted = spool.Append(block);
        sent += block.size();
    }
    EXPECT_FALSE(accepted);
    EXPECT_LE(sent, RetrLimit(10u) + block.size());
}

TEST(SpoolFile, IsPrivateAndGoesWithItsSpool)
{
    ScratchDir dir;
    const fs::path folder = dir / "cache";
    fs::path path;
    {
        MessageSpool spool(folder);
        ASSERT_TRUE(spool.Ok());
        path = spool.Path();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Held while in use: the start-up sweep of another run must leave it.
        const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }
    EXPECT_FALSE(fs::exists(path));
}

// ---- When the cache folder cannot take the spool, the temporary folder
// does; when neither can, the error names the one that refused last.

class TmpDirIs {
public:
    explicit TmpDirIs(const fs::path& folder)
    {
        if (const char* old = std::getenv("TMPDIR"))
            old_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TmpDirIs()
    {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TmpDirIs(const TmpDirIs&) = delete;
    TmpDirIs& operator=(const TmpDirIs&) = delete;

private:
    std::optional<std::string> old_;
};

struct SpoolFolders {
    fs::path cache;    // the folder asked for
    fs::path tmp;      // $TMPDIR
    fs::path expected; // the folder the error or the file must name
};
struct SpoolErrorCase {
    const char* name;
    // Makes the folders in `dir`; nullopt when the case cannot be made here.
    std::function<std::optional<SpoolFolders>(const ScratchDir& dir)> prepare;
};
void PrintTo(const SpoolErrorCase& c, std::ostream* os) { *os << c.name; }

constexpr uid_t kNobody = 65534;

// A folder no file can be made in. Root writes anywhere: then it belongs to
// nobody, who runs the test (SpoolErrorAsUser).
bool ReadOnly(const fs::path& folder)
{
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0500));
    return ::geteuid() != 0 || ::chown(folder.c_str(), kNobody, kNobody) == 0;
}

// The spool's error (or "made") for `cache`, as an ordinary user: when the
// test runs as root, in a child that has become nobody.
std::string SpoolErrorAsUser(const ScratchDir& dir, const fs::path& cache)
{
    if (::geteuid() != 0) {
        const MessageSpool spool(cache);
        return spool.Ok() ? "made" : spool.CreateError();
    }
    fs::permissions(dir.path(), fs::perms(0711));
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string answer = "could not become nobody";
        if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
            const MessageSpool spool(cache);
            answer = spool.Ok() ? "made" : spool.CreateError();
        }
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

const SpoolErrorCase kSpoolErrors[] = {
    {"CacheFolderRefusesTheFile",
     [](const ScratchDir& dir) -> std::optional<SpoolFolders> {
         fs::create_directories(dir / "tmp");
         if (!ReadOnly(dir / "cache"))
             return std::nullopt;
         return SpoolFolders{dir / "cache", dir / "tmp", dir / "cache"};
     }},
    {"NoCacheFolderAndNoTemporaryFolder",
     [](const ScratchDir& dir) -> std::optional<SpoolFolders> {
         std::ofstream(dir / "plain") << "a file where a folder should be";
         return SpoolFolders{dir / "plain" / "cache", dir / "no-such", dir / "no-such"};
     }},
    {"NoCacheFolderAndAReadOnlyTemporaryFolder",
     [](const ScratchDir& dir) -> std::optional<SpoolFolders> {
         std::ofstream(dir / "plain") << "a file where a folder should be";
         if (!ReadOnly(dir / "tmp"))
             return std::nullopt;
         return SpoolFolders{dir / "plain" / "cache", dir / "tmp", dir / "tmp"};
     }},
};

class SpoolErrorTest : public ::testing::TestWithParam<SpoolErrorCase> {};

TEST_P(SpoolErrorTest, NamesTheFolderThatRefused)
{
    ScratchDir dir;
    const auto folders = GetParam().prepare(dir);
    if (!folders)
        GTEST_SKIP() << "cannot give a folder to another user here";
    const TmpDirIs tmp(folders->tmp);
    EXPECT_EQ(SpoolErrorAsUser(dir, folders->cache), "Unable to create file \"" + (folders->expected / ".retr-spool").string() + "\"");
}

INSTANTIATE_TEST_SUITE_P(Folders, SpoolErrorTest, ::testing::ValuesIn(kSpoolErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpoolFile, GoesToTheTemporaryFolderWhenTheCacheFolderCannotBeMade)
{
    ScratchDir dir;
    std::ofstream(dir / "plain") << "a file where a folder should be";
    fs::create_directories(dir / "tmp");
    const TmpDirIs tmp(dir / "tmp");
    const MessageSpool spool(dir / "plain" / "cache");
    ASSERT_TRUE(spool.Ok());
    EXPECT_EQ(spool.Path().parent_path(), dir / "tmp");
}

// Saving moves the spool file into place on the same file system, and copies
// it from another one (/dev/shm is a separate file system here); either way
// the target holds the message and no spool or temporary file is left.
class SaveSpoolTest : public ::testing::TestWithParam<bool> {};

TEST_P(SaveSpoolTest, PutsTheMessageInPlaceAndLeavesNothingBehind)
{
    const bool otherFileSystem = GetParam();
    if (otherFileSystem && !fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no second file system to spool on";
    ScratchDir target;
    std::string spoolFolder;
    if (otherFileSystem) {
        spoolFolder = "/dev/shm/quorvane-spool-XXXXXX";
        ASSERT_NE(::mkdtemp(spoolFolder.data()), nullptr);
    } else {
        spoolFolder = (target / "cache").string();
    }
    const fs::path saved = target / "m.eml";
    {
        MessageSpool spool(spoolFolder);
        ASSERT_TRUE(spool.Append("+OK\r\nSubject: x\r\n\r\n..body\r\n.\r\n"));
        ASSERT_TRUE(spool.Finish());
        EXPECT_EQ(SaveSpoolToFile(spool, saved.string()), std::nullopt);
    }
    EXPECT_EQ(ReadFile(saved), "Subject: x\r\n\r\n.body\r\n");
    EXPECT_TRUE(fs::is_empty(spoolFolder));
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(target.path()))
        entries += e.path().filename() == "m.eml" ? 0 : e.path().filename() == "cache" ? 0 : 1;
    EXPECT_EQ(entries, 0u) << "no temporary file beside the target";
    if (otherFileSystem)
        fs::remove_all(spoolFolder);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SaveSpoolTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherFileSystemCopies" : "SameFileSystemMoves"; });

} // namespace
} // namespace mail
