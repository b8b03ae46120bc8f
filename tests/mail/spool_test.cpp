// A retrieved message streamed to its spool file: the bytes on disk must be
// what splitting the whole answer into lines, dropping the status and "."
// lines and undoing the dot-stuffing gives, however the answer is cut into
// reads; and the spool file is private and never outlives its message.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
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
    }
    EXPECT_FALSE(fs::exists(path));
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
