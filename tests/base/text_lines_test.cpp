// The shared line list: splitting, joining and editing byte lines.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text_lines.h"

namespace base {
namespace {

using namespace std::string_view_literals;

// Copies the lines into owned strings, so that a whole list can be compared in one expectation and
// printed when it differs.
std::vector<std::string> Lines(const TextLines& lines)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.Count(); ++i)
        out.emplace_back(lines[i]);
    return out;
}

struct SplitCase {
    const char* name;
    // A view with its own length, so that the case with a NUL inside is not cut short there.
    std::string_view text;
    std::vector<std::string> lines;
};

class TextLinesSplitTest : public testing::TestWithParam<SplitCase> {};

// The joined text is built from the expected lines, each with CR LF, so whatever ends the input
// had, or a missing last one, Text() must give CR LF after every line.
TEST_P(TextLinesSplitTest, SplitsAndJoins)
{
    const SplitCase& c = GetParam();
    const TextLines lines{std::string(c.text)};
    EXPECT_EQ(Lines(lines), c.lines);
    EXPECT_EQ(lines.Empty(), c.lines.empty());
    std::string joined;
    for (const std::string& line : c.lines)
        joined += line + "\r\n";
    EXPECT_EQ(lines.Text(), joined);
}

// CR LF counts as one end, and a CR or LF outside such a pair as one of its own: "a\r\r\nb" is
// "a", an empty line and "b".
const SplitCase kSplitCases[] = {
    {"Empty", "", {}},
    {"OneLineNoEnd", "abc", {"abc"}},
    {"CrLf", "a\r\nb\r\n", {"a", "b"}},
    {"LoneLf", "a\nb\n", {"a", "b"}},
    {"LoneCr", "a\rb\r", {"a", "b"}},
    {"MixedEnds", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
    {"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
    {"CrCrLf", "a\r\r\nb", {"a", "", "b"}},
    {"EmptyLinesKept", "\r\n\r\nx\r\n", {"", "", "x"}},
    {"OnlyLineEnd", "\r\n", {""}},
    {"NulAndEightBitKept", "a\0b\r\n\xe3\x81\x82\xff"sv, {std::string("a\0b", 3), "\xe3\x81\x82\xff"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TextLinesSplitTest, testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextLinesTest, TextRoundTripsThroughSetText)
{
    const TextLines lines{"+OK\r\nSubject: x\n\r.\r\n"};
    const TextLines again{lines.Text()};
    EXPECT_EQ(Lines(again), Lines(lines));
    EXPECT_EQ(again.Text(), "+OK\r\nSubject: x\r\n\r\n.\r\n");
}

TEST(TextLinesTest, DeleteRemovesOneLine)
{
    TextLines lines{"a\r\nb\r\nc"};
    lines.Delete(0);
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{"b", "c"}));
    lines.Delete(1);
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{"b"}));
    EXPECT_EQ(lines.Text(), "b\r\n");
}

TEST(TextLinesTest, DropPrefixShortensOnlyThatLine)
{
    TextLines lines{"..dot\r\nnext"};
    lines.DropPrefix(0, 1);
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{".dot", "next"}));
    // Dropping all four bytes of "next" leaves an empty line; it does not remove the line.
    lines.DropPrefix(1, 4);
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{".dot", ""}));
}

TEST(TextLinesTest, AddAfterSetTextKeepsEarlierLines)
{
    TextLines lines{"a\r\nb"};
    for (int i = 0; i < 100; ++i) // grows the buffer past its first capacity
        lines.Add("line");
    // Two lines from the constructor and 100 added ones, so the last index is 101.
    EXPECT_EQ(lines.Count(), 102u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[101], "line");
    lines.Clear();
    EXPECT_TRUE(lines.Empty());
}

} // namespace
} // namespace base
