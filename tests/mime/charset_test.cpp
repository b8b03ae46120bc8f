// The charset layer: labels as mailers write them, found through ICU's alias
// table; the tables each one reads with; the bounded converter cache.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "mime/charset.h"
#include "mime/encoded_word.h"

namespace mime {
namespace {

using namespace std::string_view_literals;

// Resolves charset labels with FindCharset, reads raw bytes with CharsetToUtf8 and CharsetToUtf16,
// and watches how many converters stay open while many charsets take turns. A lookup gives an
// optional Charset, and that value is what the conversion calls take, so a label is resolved
// before its bytes are read. Each conversion also names a zero-byte mode, which can change the
// result for the same input. Open converters outlive a single conversion, so the cache checks
// compare the count with a limit and never expect it to start at zero.
auto ParamName = [](const auto& info) { return std::string(info.param.name); };

// The expected charset is given as a second label, not as a converter name, so the rows do not
// depend on how the converters themselves are spelled.
struct LabelCase {
    const char* name;
    std::string_view label;
    const char* readAs; // a label of the charset it must give; null: none
};

class FindCharsetTest : public testing::TestWithParam<LabelCase> {};

TEST_P(FindCharsetTest, GivesCharsetOfReference)
{
    const LabelCase& c = GetParam();
    const std::optional<Charset> found = FindCharset(c.label);
    // A null readAs must not reach the second lookup, so the rows for refused labels end here.
    if (c.readAs == nullptr) {
        EXPECT_FALSE(found.has_value());
        return;
    }
    const std::optional<Charset> expected = FindCharset(c.readAs);
    // Checked apart from the label under test: a misspelt reference in the table then shows up
    // under its own name and not as a wrong charset.
    ASSERT_TRUE(expected.has_value()) << c.readAs;
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, *expected) << found->converter;
}

const LabelCase kLabelCases[] = {
    {"Utf8WithoutHyphen", "utf8", "UTF-8"},
    {"Utf8WithUnderscore", "UTF_8", "UTF-8"},
    {"ShiftJisName", "Shift_JIS", "windows-932"},
    {"ShiftJisLowerCase", "shift_jis", "windows-932"},
    {"Sjis", "SJIS", "windows-932"},
    {"MsKanji", "MS_Kanji", "windows-932"},
    {"Windows31J", "Windows-31J", "windows-932"},
    {"Cp932", "cp932", "windows-932"},
    {"XSjis", "x-sjis", "windows-932"},
    {"CsShiftJis", "csShiftJIS", "windows-932"},
    {"Iso2022JpLowerCase", "iso-2022-jp", "ISO-2022-JP"},
    {"CsIso2022Jp", "csISO2022JP", "ISO-2022-JP"},
    {"Iso2022JpMs", "ISO-2022-JP-MS", "ISO-2022-JP"},
    {"Cp50220", "CP50220", "ISO-2022-JP"},
    {"Cp50221", "cp50221", "ISO-2022-JP"},
    {"EucJpWithoutHyphen", "eucJP", "EUC-JP"},
    {"XEucJp", "x-euc-jp", "EUC-JP"},
    {"Gb2312ReadsGb18030", "gb2312", "GB18030"},
    {"CsGb2312ReadsGb18030", "csGB2312", "GB18030"},
    {"EucCnReadsGb18030", "EUC-CN", "GB18030"},
    {"XEucCnReadsGb18030", "x-euc-cn", "GB18030"},
    {"GbkStaysGbk", "GBK", "windows-936"},
    {"Big5", "BIG5", "big5"},
    {"EucKrReadsWindows949", "euc-kr", "windows-949"},
    {"KsC5601ReadsWindows949", "ks_c_5601-1987", "windows-949"},
    {"KsC56011989ReadsWindows949", "KS_C_5601-1989", "windows-949"},
    {"Latin1ReadsWindows1252", "latin1", "windows-1252"},
    {"Iso88591ReadsWindows1252", "ISO-8859-1", "windows-1252"},
    {"Iso88591WithYear", "ISO_8859-1:1987", "windows-1252"},
    {"AnsiAsciiName", "ANSI_X3.4-1968", "US-ASCII"},
    {"Koi8R", "koi8-r", "csKOI8R"},
    {"Windows1251", "windows-1251", "cp1251"},
    {"UnknownName", "x-unknown", nullptr},
    {"EmptyLabel", "", nullptr},
    {"Iso2022Jp3NotReadByIcu", "ISO-2022-JP-3", nullptr},
    {"IcuOptionSyntaxRefused", "UTF-8,swaplfnl", nullptr},
    {"IcuConverterOptionsRefused", "ISO_2022,locale=ja,version=2", nullptr},
    {"ZeroByteInLabel", "UTF-8\0"sv, nullptr},
    {"LabelOver64Bytes", "UTF-8-UTF-8-UTF-8-UTF-8-UTF-8-UTF-8-UTF-8-UTF-8-UTF-8-UTF-8-UTF-8-", nullptr},
};

// The rows pin choices that look alike but differ: gb2312 reads as GB18030, while GBK stays
// windows-936. The zero-byte row needs its sv suffix, since a plain literal would end at the zero
// and become "UTF-8", a label that is found. The overlong label is "UTF-8-" eleven times, 66
// bytes, just past the 64 its name gives.
INSTANTIATE_TEST_SUITE_P(Cases, FindCharsetTest, testing::ValuesIn(kLabelCases), ParamName);

TEST(FindCharsetTest, Utf8IsTheBytesThemselves)
{
    // An empty optional never equals a value, so a failed lookup fails this comparison without a
    // has_value check first.
    EXPECT_EQ(FindCharset("UTF-8"), kUtf8);
    EXPECT_EQ(FindCharset("utf8"), kUtf8);
}

struct TableCase {
    const char* name;
    std::string_view label;
    std::string_view bytes;
    std::string_view utf8;
};

class CharsetToUtf8Test : public testing::TestWithParam<TableCase> {};

TEST_P(CharsetToUtf8Test, ReadsWithItsTable)
{
    const TableCase& c = GetParam();
    const std::optional<Charset> charset = FindCharset(c.label);
    ASSERT_TRUE(charset.has_value());
    // All rows use EndsText, yet a zero byte does not always end the result. Shift_JIS 82 A0 00 82
    // A2 gives only the first character, UTF-16BE 30 42 00 41 gives both because the zero is half
    // of a character, and UTF-8 FF 00 41 comes back byte for byte.
    EXPECT_EQ(CharsetToUtf8(*charset, c.bytes, ZeroByte::EndsText), c.utf8);
}

// ESC ( B is written "\x1b(B"; the pieces are split where a hex escape would
// otherwise swallow the next letter.
const TableCase kTableCases[] = {
    {"Windows31JCircledOneAndTilde", "Windows-31J", "\x87\x40\x81\x60"sv, "①～"},
    {"SjisIbmExtension", "SJIS", "\xfa\x40"sv, "ⅰ"},
    {"CsIso2022JpNecRow13AndTilde", "csISO2022JP", "\x1b$B-!!A\x1b(B"sv, "①～"},
    {"Iso2022JpMsHalfwidthKatakana", "ISO-2022-JP-MS", "\x1b(I1\x1b(B"sv, "ｱ"},
    {"Iso2022Jp2KeepsNecRow13", "ISO-2022-JP-2", "\x1b$B-!\x1b(B"sv, "①"},
    {"Iso2022Jp2ReadsJisX0212", "ISO-2022-JP-2", "\x1b$(D0!\x1b(B"sv, "丂"},
    {"Iso2022Jp2EscapePairBetweenWordsDropped", "ISO-2022-JP-2", "\x1b$B$\"\x1b(B\x1b$B$$\x1b(B"sv, "あい"},
    {"EucJpNecRow13", "eucJP", "\xad\xa1"sv, "①"},
    {"Gb2312ReadsGbkCharacter", "gb2312", "\xe9\x46"sv, "镕"},
    {"Gb2312ReadsGb18030FourBytes", "gb2312", "\x95\x32\x82\x36"sv, "𠀀"},
    {"KsC5601ReadsCp949Hangul", "ks_c_5601-1987", "\x8c\x63"sv, "똠"},
    {"EucKrReadsCp949Hangul", "euc-kr", "\x8c\x63"sv, "똠"},
    {"Latin1ReadsWindowsPunctuation", "iso-8859-1", "\x80\x93" "x\x94"sv, "€“x”"},
    {"Latin1LettersUnchanged", "latin1", "caf\xe9"sv, "café"},
    {"Iso885915Euro", "ISO-8859-15", "\xa4"sv, "€"},
    {"Koi8R", "KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4"sv, "Привет"},
    {"UsAsciiEightBitReplaced", "us-ascii", "a\xe9"sv, "a\xef\xbf\xbd"},
    {"ZeroByteEndsShiftJis", "Shift_JIS", "\x82\xa0\0\x82\xa2"sv, "あ"},
    {"ZeroByteEndsKoi8R", "koi8-r", "\xf0\0\xd2"sv, "П"},
    {"ZeroBytesAreUtf16Characters", "UTF-16BE", "\x30\x42\0A"sv, "あA"},
    {"Utf8BytesUnchanged", "utf8", "\xff\0A"sv, "\xff\0A"sv},
};

// Rows with a zero byte need the sv suffix on the input, and on the expected text too if the zero
// survives. The gb2312 row E9 46 shows why the wider table matters: 46 is below the range of
// GB2312 second bytes, but the pair is a character in GB18030.
INSTANTIATE_TEST_SUITE_P(Cases, CharsetToUtf8Test, testing::ValuesIn(kTableCases), ParamName);

TEST(CharsetToUtf8Test, ZeroByteAsTextReadsOn)
{
    // The same five bytes as the ZeroByteEndsShiftJis row, read in the other mode: the zero passes
    // through and the pair 82 A2 after it is still decoded.
    EXPECT_EQ(CharsetToUtf8(*FindCharset("Shift_JIS"), "\x82\xa0\0\x82\xa2"sv, ZeroByte::IsText), "あ\0い"sv);
}

TEST(CharsetToUtf16Test, InvalidUtf8IsReplaced)
{
    // Byte FF can start no UTF-8 character, so it becomes one U+FFFD. Going to UTF-8 the same byte
    // is kept, as the Utf8BytesUnchanged row shows; UTF-16 has no form for a stray byte.
    EXPECT_EQ(CharsetToUtf16(kUtf8, "a\xff", ZeroByte::IsText), u"a\uFFFD");
}

// Many charsets in turn, as a hostile list of headers would name them: the
// thread keeps only a bounded number of converters open, and one closed to
// make room opens again when needed.
TEST(ConverterCacheTest, StaysBoundedAndReopens)
{
    // These 21 charsets must outnumber kConverterCacheSize, or nothing has to be closed and the
    // reopening below proves nothing. Add labels if the cache grows.
    constexpr std::string_view labels[] = {
        "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6", "ISO-8859-7",  "ISO-8859-8",
        "ISO-8859-9", "ISO-8859-10", "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "windows-1250", "windows-1251",
        "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258", "KOI8-U",
    };
    for (const std::string_view label : labels) {
        const std::optional<Charset> charset = FindCharset(label);
        ASSERT_TRUE(charset.has_value()) << label;
        EXPECT_EQ(CharsetToUtf8(*charset, "abc", ZeroByte::EndsText), "abc") << label;
        // Checked after each conversion and not only at the end, so that going over the limit for
        // a moment is caught as well.
        EXPECT_LE(OpenConverterCount(), kConverterCacheSize);
    }
    // Equality, not just a limit: closing one converter to make room must not empty the whole
    // cache.
    EXPECT_EQ(OpenConverterCount(), kConverterCacheSize);
    // Twenty other charsets were read since this one. Byte A1 differs between the ISO-8859 tables,
    // so a converter opened for the wrong charset would show here, which "abc" could not do.
    EXPECT_EQ(CharsetToUtf8(*FindCharset("ISO-8859-2"), "\xa1", ZeroByte::EndsText), "Ą");
}

// A field decodes every charset it names, a ninth one too (the list once
// stopped at eight), and the converters stay within the cache.
TEST(FieldCharsetsTest, NinthCharsetDecodedToo)
{
    // Nine different charsets in ten words; the last word goes back to the first charset. The
    // payloads are plain ASCII letters, so a missing letter or a raw word in the result points
    // straight at the word that was not decoded.
    const std::string text = "=?ISO-8859-2?Q?A?= =?ISO-8859-3?Q?B?= =?ISO-8859-4?Q?C?= =?ISO-8859-5?Q?D?= "
                             "=?ISO-8859-6?Q?E?= =?ISO-8859-7?Q?F?= =?ISO-8859-9?Q?G?= =?ISO-8859-10?Q?H?= "
                             "=?ISO-8859-13?Q?I?= =?ISO-8859-2?Q?J?=";
    EXPECT_EQ(DecodeHeaderText(text), "ABCDEFGHIJ");
    EXPECT_LE(OpenConverterCount(), kConverterCacheSize);
}

} // namespace
} // namespace mime
