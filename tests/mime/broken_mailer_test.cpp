// Header texts as real sending mailers get them wrong. Kept apart from the
// well-formed cases: these show what the list makes of them, not a standard.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mime/encoded_word.h"

namespace mime {
namespace {

struct BrokenCase {
    const char* name;
    std::string_view text;
    std::string_view decoded;
};

class BrokenMailerTest : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenMailerTest, DecodesLeniently)
{
    const BrokenCase& c = GetParam();
    EXPECT_EQ(DecodeHeaderText(c.text), c.decoded);
}

const BrokenCase kBrokenCases[] = {
    // A character cut in two by a mailer that splits words by byte count.
    {"Utf8CharacterSplitAcrossWords", "=?UTF-8?B?44E=?= =?UTF-8?B?gg==?=", "あ"},
    {"ShiftJisPairSplitAcrossWords", "=?SHIFT_JIS?B?gg==?= =?SHIFT_JIS?B?oA==?=", "あ"},
    {"EucJpPairSplitAcrossWords", "=?EUC-JP?B?pA==?= =?EUC-JP?B?og==?=", "あ"},
    {"Iso2022JpWordsWithoutReturnToAscii", "=?ISO-2022-JP?B?GyRCJCI=?= =?ISO-2022-JP?B?JCQbKEI=?=", "あい"},
    {"Iso2022JpPairSplitAcrossWords", "=?ISO-2022-JP?B?GyRCJA==?= =?ISO-2022-JP?B?IhsoQg==?=", "あ"},
    // Words glued to the text or to each other, without the blank RFC 2047 wants.
    {"WordGluedAfterText", "Re:=?UTF-8?B?QUJD?=", "Re:ABC"},
    {"WordGluedBeforeText", "=?UTF-8?B?QUJD?=text", "ABCtext"},
    {"WordsGluedTogether", "=?UTF-8?B?QUJD?==?UTF-8?B?REVG?=", "ABCDEF"},
    {"WordInsideQuotes", "\"=?UTF-8?B?5bGx55Sw5aSq6YOO?=\" <taro@example.jp>", "\"山田太郎\" <taro@example.jp>"},
    // Labels and the encoding letter in any case.
    {"LowerCaseUtf8Label", "=?utf-8?b?5bGx55Sw5aSq6YOO?=", "山田太郎"},
    {"LowerCaseShiftJisLabel", "=?shift_jis?b?jlKTY5G+mFk=?=", "山田太郎"},
    {"MixedCaseIso2022JpLabel", "=?Iso-2022-Jp?b?GyRCOzNFREJATzobKEI=?=", "山田太郎"},
    {"LowerCaseEucJpLabelUpperB", "=?euc-jp?B?u7PFxMLAz7o=?=", "山田太郎"},
    // Stray bytes inside the payload.
    {"StrayQuestionMarkInPayload", "=?UTF-8?B?QU?JD?=", "ABC"},
    {"DoubleQuestionMarkBeforeClose", "=?UTF-8?B?QUJD?\?=", "ABC"},
    {"BlanksInsidePayload", "=?UTF-8?B?QU JD\tRE VG?=", "ABCDEF"},
    {"PadInMiddleEndsData", "=?UTF-8?B?QQ==QUJD?=", "A"},
    {"MissingPadInClosedWord", "=?UTF-8?B?44GC44E?=", "あ\xe3\x81"},
    // Other oddities.
    {"RawUtf8BesideWord", "あ =?UTF-8?B?QUJD?=", "あ ABC"},
    {"ShiftJisBytesLabelledIso2022Jp", "=?ISO-2022-JP?B?gqA=?=", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"LanguageTagNotRecognised", "=?UTF-8*ja?B?QUJD?=", "=?UTF-8*ja?B?QUJD?="},
    {"CloseMarkOnly", "?= =?UTF-8?B?QUJD?= ?=", "?= ABC ?="},
};

INSTANTIATE_TEST_SUITE_P(Cases, BrokenMailerTest, testing::ValuesIn(kBrokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mime
