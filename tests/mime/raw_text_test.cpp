// Raw Japanese bytes in header fields, outside any encoded word, as old
// mailers and spam send them: ISO-2022-JP, Shift_JIS, EUC-JP and UTF-8, each
// text encoded by the test's author (Python codecs). Bytes that fit no table
// are in broken_mailer_test.cpp.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/header_lines.h"
#include "mime/encoded_word.h"
#include "mime/header.h"
#include "mime/raw_text.h"

namespace mime {
namespace {

auto ParamName = [](const auto& info) { return std::string(info.param.name); };

struct RawCase {
    const char* name;
    std::string_view bytes;
    std::string_view decoded;
};

class RawJapaneseTest : public testing::TestWithParam<RawCase> {};

TEST_P(RawJapaneseTest, ReadsWithItsTable)
{
    const RawCase& c = GetParam();
    EXPECT_EQ(DecodeRawText(c.bytes), c.decoded);
    EXPECT_EQ(DecodeHeaderText(c.bytes), c.decoded);
}

// ESC ( B is written "\x1b(B"; the pieces are split where a hex escape would
// otherwise swallow the next letter.
const RawCase kIso2022JpCases[] = {
    {"Iso2022Jp", "\x1b$B2q5D$N$*CN$i$;\x1b(B", "会議のお知らせ"},
    {"Iso2022JpAsciiAround", "Re: \x1b$B2q5D$N$*CN$i$;\x1b(B (2)", "Re: 会議のお知らせ (2)"},
    {"Iso2022JpName", "\x1b$B;3EDB@O:\x1b(B <taro@example.jp>", "山田太郎 <taro@example.jp>"},
    {"Iso2022JpNecRow13AndTilde", "\x1b$B-!!A\x1b(B", "①～"},
    {"Iso2022JpOldJisEscape", "\x1b$@$\"\x1b(J", "あ"},
};

INSTANTIATE_TEST_SUITE_P(Iso2022Jp, RawJapaneseTest, testing::ValuesIn(kIso2022JpCases), ParamName);

const RawCase kShiftJisCases[] = {
    {"ShiftJis", "\x89\xef\x8b" "c\x82\xcc\x82\xa8\x92m\x82\xe7\x82\xb9", "会議のお知らせ"},
    {"ShiftJisAsciiAround", "Re: \x89\xef\x8b" "c\x82\xcc\x82\xa8\x92m\x82\xe7\x82\xb9 (2)", "Re: 会議のお知らせ (2)"},
    {"ShiftJisName", "\x8eR\x93" "c\x91\xbe\x98Y <taro@example.jp>", "山田太郎 <taro@example.jp>"},
    {"ShiftJisBracketsAndKatakana",
     "\x81y\x8f" "d\x97v\x81z\x83p\x83X\x83\x8f\x81[\x83h\x95\xcf\x8dX\x82\xcc\x82\xa8\x8a\xe8\x82\xa2",
     "【重要】パスワード変更のお願い"},
    {"ShiftJisKatakanaOnly", "\x83p\x83X\x83\x8f\x81[\x83h", "パスワード"},
    {"ShiftJisHalfwidthKatakanaAmongKanji", "\xbe\xb0\xd9\x8aJ\x8d\xc3\x92\x86\x81I", "ｾｰﾙ開催中！"},
    {"ShiftJisOneKanji", "\x8c\x8f", "件"},
    {"ShiftJisCircledOneAndTilde", "\x87\x40\x81\x60", "①～"},
    // EA A3 is 凜 in Shift_JIS and 蝪 in EUC-JP: a tie, which Shift_JIS wins.
    {"ShiftJisWinsTieOfCleanReadings", "\xea\xa3", "凜"},
};

INSTANTIATE_TEST_SUITE_P(ShiftJis, RawJapaneseTest, testing::ValuesIn(kShiftJisCases), ParamName);

// Most EUC-JP text also reads without error as Shift_JIS (as halfwidth
// katakana and private use characters); these rows show it is not taken so.
const RawCase kEucJpCases[] = {
    {"EucJp", "\xb2\xf1\xb5\xc4\xa4\xce\xa4\xaa\xc3\xce\xa4\xe9\xa4\xbb", "会議のお知らせ"},
    {"EucJpAsciiAround", "Re: \xb2\xf1\xb5\xc4\xa4\xce\xa4\xaa\xc3\xce\xa4\xe9\xa4\xbb (2)", "Re: 会議のお知らせ (2)"},
    {"EucJpName", "\xbb\xb3\xc5\xc4\xc2\xc0\xcf\xba <taro@example.jp>", "山田太郎 <taro@example.jp>"},
    {"EucJpHiraganaOnly", "\xa4\xaa\xa4\xb7\xa4\xe9\xa4\xbb\xa4\xc7\xa4\xb9", "おしらせです"},
    {"EucJpKatakanaOnly", "\xa5\xd1\xa5\xb9\xa5\xef\xa1\xbc\xa5\xc9", "パスワード"},
    {"EucJpBracketsAndKatakana",
     "\xa1\xda\xbd\xc5\xcd\xd7\xa1\xdb\xa5\xd1\xa5\xb9\xa5\xef\xa1\xbc\xa5\xc9\xca\xd1\xb9\xb9\xa4\xce\xa4\xaa\xb4\xea\xa4\xa4",
     "【重要】パスワード変更のお願い"},
    {"EucJpOneKanji", "\xb7\xef", "件"},
    {"EucJpCircledOneAndTilde", "\xad\xa1\xa1\xc1", "①～"},
};

INSTANTIATE_TEST_SUITE_P(EucJp, RawJapaneseTest, testing::ValuesIn(kEucJpCases), ParamName);

const RawCase kUtf8Cases[] = {
    {"Utf8", "\xe4\xbc\x9a\xe8\xad\xb0\xe3\x81\xae\xe3\x81\x8a\xe7\x9f\xa5\xe3\x82\x89\xe3\x81\x9b", "会議のお知らせ"},
    {"Utf8AsciiAround", "Re: \xe3\x81\x82 (2)", "Re: あ (2)"},
    {"Utf8Latin", "caf\xc3\xa9", "café"},
    {"AsciiUnchanged", "Hello, world", "Hello, world"},
};

INSTANTIATE_TEST_SUITE_P(Utf8, RawJapaneseTest, testing::ValuesIn(kUtf8Cases), ParamName);

struct RawFieldCase {
    const char* name;
    std::vector<std::string_view> lines; // the Subject field's lines
    std::string_view decoded;
};

class RawFieldTest : public testing::TestWithParam<RawFieldCase> {};

TEST_P(RawFieldTest, DecodesSubject)
{
    const RawFieldCase& c = GetParam();
    const base::TextLines header = testsupport::HeaderAnswer({c.lines.begin(), c.lines.end()});
    EXPECT_EQ(GetHeaderDecoded(header, "Subject:"), c.decoded);
}

// Raw text beside encoded words, and raw text folded over lines.
const RawFieldCase kRawFieldCases[] = {
    {"ShiftJisBeforeWord", {"Subject: \x8e\x9f\x89\xf1: =?UTF-8?B?5Lya6K2w?="}, "次回: 会議"},
    {"EucJpAfterWord", {"Subject: =?UTF-8?B?5Lya6K2w?= \xa4\xce\xa4\xaa\xc3\xce\xa4\xe9\xa4\xbb"}, "会議 のお知らせ"},
    {"Iso2022JpFoldedEachLineClosed", {"Subject: \x1b$B2q5D\x1b(B", "\t\x1b$B$N$*CN$i$;\x1b(B"}, "会議 のお知らせ"},
    {"ShiftJisFolded", {"Subject: \x89\xef\x8b" "c", " \x82\xcc\x82\xa8\x92m\x82\xe7\x82\xb9"}, "会議 のお知らせ"},
    {"EucJpFolded", {"Subject: \xb2\xf1\xb5\xc4", " \xa4\xce\xa4\xaa\xc3\xce\xa4\xe9\xa4\xbb"}, "会議 のお知らせ"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RawFieldTest, testing::ValuesIn(kRawFieldCases), ParamName);

// Only display texts are read; the undecoded field keeps its bytes.
TEST(RawFieldTest, RawLookupKeepsBytes)
{
    const base::TextLines header = testsupport::HeaderAnswer({"Subject: \x89\xef\x8b" "c"});
    EXPECT_EQ(GetHeaderRaw(header, "Subject:"), "\x89\xef\x8b" "c");
}

} // namespace
} // namespace mime
