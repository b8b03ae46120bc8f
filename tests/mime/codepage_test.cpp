// The code-page layer: each Windows code page through its ICU converter, with
// the characters where Windows and the JIS standard tables disagree.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf.h"
#include "mime/codepage.h"

namespace mime {
namespace {

using namespace std::string_view_literals;

struct ConvertCase {
    const char* name;
    unsigned codePage;
    std::string_view bytes;
    std::string_view utf8;
};

class CodePageToUnicodeCaseTest : public testing::TestWithParam<ConvertCase> {};

TEST_P(CodePageToUnicodeCaseTest, GivesText)
{
    const ConvertCase& c = GetParam();
    EXPECT_EQ(base::Utf16ToUtf8(CodePageToUnicode(c.codePage, c.bytes)), c.utf8);
}

// ESC ( B is written "\x1b(B"; the pieces are split where a hex escape would
// otherwise swallow the next letter.
const ConvertCase kConvertCases[] = {
    {"Iso2022JpHiragana", 50220, "\x1b$B$\"\x1b(B"sv, "あ"},
    {"Iso2022JpKanji", 50220, "\x1b$B2q5D\x1b(B"sv, "会議"},
    {"Iso2022JpNecRow13CircledOne", 50220, "\x1b$B-!\x1b(B"sv, "①"},
    {"Iso2022JpWaveDashIsFullwidthTilde", 50220, "\x1b$B!A\x1b(B"sv, "\xef\xbd\x9e"},
    {"Iso2022JpMinusIsFullwidthHyphen", 50220, "\x1b$B!]\x1b(B"sv, "\xef\xbc\x8d"},
    {"Iso2022JpHalfwidthKatakana", 50220, "\x1b(I1\x1b(B"sv, "ｱ"},
    {"Iso2022JpAsciiAroundKanji", 50220, "Re: \x1b$B$\"\x1b(B!"sv, "Re: あ!"},
    {"Iso2022JpEscapeRightBeforeAnotherIsDropped", 50220, "\x1b$B$\"\x1b(B\x1b$B$$\x1b(B"sv, "あい"},
    {"Iso2022JpEightBitByteReplaced", 50220, "A\x80" "B"sv, "A\xef\xbf\xbd" "B"},
    {"ShiftJisHiragana", 932, "\x82\xa0"sv, "あ"},
    {"ShiftJisNecRow13CircledOne", 932, "\x87\x40"sv, "①"},
    {"ShiftJisWaveDashIsFullwidthTilde", 932, "\x81\x60"sv, "\xef\xbd\x9e"},
    {"ShiftJisIbmExtension", 932, "\xfa\x40"sv, "ⅰ"},
    {"ShiftJisBackslashStaysAscii", 932, "\\~"sv, "\\~"},
    {"ShiftJisHalfwidthKatakana", 932, "\xb1"sv, "ｱ"},
    {"ShiftJisUnassignedPairReplaced", 932, "\x85\x40"sv, "\xef\xbf\xbd"},
    {"ShiftJisLoneByteFfReplaced", 932, "A\xff"sv, "A\xef\xbf\xbd"},
    {"ShiftJisTruncatedLeadByteReplaced", 932, "A\x82"sv, "A\xef\xbf\xbd"},
    {"EucJpHiragana", 20932, "\xa4\xa2"sv, "あ"},
    {"EucJpNecRow13CircledOne", 20932, "\xad\xa1"sv, "①"},
    {"EucJpWaveDashIsFullwidthTilde", 20932, "\xa1\xc1"sv, "\xef\xbd\x9e"},
    {"EucJpHalfwidthKatakana", 20932, "\x8e\xb1"sv, "ｱ"},
    {"EucJpTruncatedPairReplaced", 20932, "\xa4\xa2\xa4"sv, "あ\xef\xbf\xbd"},
    {"ZeroByteStopsIso2022Jp", 50220, "\x1b$B$\"\x1b(BA\0B"sv, "あA"},
    {"ZeroByteStopsShiftJis", 932, "\x82\xa0\0\x82\xa2"sv, "あ"},
    {"ZeroByteStopsEucJp", 20932, "\0\xa4\xa2"sv, ""},
    {"EmptyBytesGiveEmptyText", 932, ""sv, ""},
    {"UnknownCodePageGivesEmptyText", 1252, "abc"sv, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, CodePageToUnicodeCaseTest, testing::ValuesIn(kConvertCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The converters are reused; a text that leaves ISO-2022-JP in kanji mode
// must not change how the next text is read.
TEST(CodePageToUnicodeTest, ShiftStateDoesNotCarryOverBetweenCalls)
{
    EXPECT_EQ(CodePageToUnicode(50220, "\x1b$B$\""), u"あ");
    EXPECT_EQ(CodePageToUnicode(50220, "$\""), u"$\"");
}

TEST(CodePageToUnicodeTest, GivesUtf16)
{
    EXPECT_EQ(CodePageToUnicode(932, "\x87\x40\x81\x60"), u"①\uff5e");
    EXPECT_EQ(CodePageToUnicode(65001, "abc"), u"");
}

} // namespace
} // namespace mime
