// The shared line list: splitting, joining and editing byte lines.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text_lines.h"

namespace base {
namespace {

using namespace std::string_view_literals;

// Checks how TextLines cuts bytes into lines and joins them again. This helper copies the lines
// into a vector, so that a whole list can be compared at once; the table-driven test does so for
// each kind of line end, and the last test feeds Text() back in to see that the lines survive.
std::vector<std::string> Lines(const TextLines& lines)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.Count(); ++i)
        out.emplace_back(lines[i]);
    return out;
}

struct SplitCase {
    const char* name;
    std::string_view text;
    std::vector<std::string> lines;
};

class TextLinesSplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(TextLinesSplitTest, SplitsAndJoins)
{
    const SplitCase& c = GetParam();
    const TextLines lines{std::string(c.text)};
    EXPECT_EQ(Lines(lines), c.lines);
    EXPECT_EQ(lines.Empty(), c.lines.empty());
    // Text() ends every line with CRLF, also a last line that had no end: "abc" comes back as
    // "abc\r\n".
    std::string joined;
    for (const std::string& line : c.lines)
        joined += line + "\r\n";
    EXPECT_EQ(lines.Text(), joined);
}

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
    // "\n\r" is two line ends, hence the empty line before the "." in the expected text.
    const TextLines lines{"+OK\r\nSubject: x\n\r.\r\n"};
    const TextLines again{lines.Text()};
    EXPECT_EQ(Lines(again), Lines(lines));
    EXPECT_EQ(again.Text(), "+OK\r\nSubject: x\r\n\r\n.\r\n");
}

} // namespace
} // namespace base
