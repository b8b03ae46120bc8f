// Header texts as real sending mailers get them wrong. Kept apart from the
// well-formed cases: these show what the list makes of them, not a standard.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/header_lines.h"
#include "mime/encoded_word.h"
#include "mime/header.h"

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
    {"QWordGluedToText", "Re:=?UTF-8?Q?Caf=C3=A9?=!", "Re:Café!"},
    {"QAndBWordsGluedTogether", "=?UTF-8?Q?A?==?UTF-8?B?Qg==?=", "AB"},
    {"WordGluedBetweenRawUtf8", "【=?UTF-8?B?6YeN6KaB?=】お知らせ", "【重要】お知らせ"},
    {"WordGluedBetweenRawShiftJis", "\x81y=?UTF-8?B?6YeN6KaB?=\x81z", "【重要】"},
    {"WordInsideQuotes", "\"=?UTF-8?B?5bGx55Sw5aSq6YOO?=\" <taro@example.jp>", "\"山田太郎\" <taro@example.jp>"},
    // Labels and the encoding letter in any case.
    {"LowerCaseUtf8Label", "=?utf-8?b?5bGx55Sw5aSq6YOO?=", "山田太郎"},
    {"LowerCaseShiftJisLabel", "=?shift_jis?b?jlKTY5G+mFk=?=", "山田太郎"},
    {"MixedCaseIso2022JpLabel", "=?Iso-2022-Jp?b?GyRCOzNFREJATzobKEI=?=", "山田太郎"},
    {"LowerCaseEucJpLabelUpperB", "=?euc-jp?B?u7PFxMLAz7o=?=", "山田太郎"},
    // Stray bytes inside the payload: a B word holding any stays as written.
    {"StrayQuestionMarkInPayload", "=?UTF-8?B?QU?JD?=", "=?UTF-8?B?QU?JD?="},
    {"DoubleQuestionMarkBeforeClose", "=?UTF-8?B?QUJD?\?=", "=?UTF-8?B?QUJD?\?="},
    {"BlanksInsidePayload", "=?UTF-8?B?QU JD\tRE VG?=", "=?UTF-8?B?QU JD\tRE VG?="},
    {"PadInMiddleEndsData", "=?UTF-8?B?QQ==QUJD?=", "A"},
    // A raw question mark in a Q word, read as itself.
    {"RawQuestionMarkInQWord", "=?UTF-8?Q?Why?_Because?=", "Why? Because"},
    // A Q word with a blank inside, or without its "?=", is no word: it stays
    // as written, as strict decoders leave it. (An open B word is decoded.)
    {"RawBlankInQWord", "=?ISO-8859-1?Q?Caf=E9 cr=E8me?=", "=?ISO-8859-1?Q?Caf=E9 cr=E8me?="},
    {"RawTabInQWord", "=?UTF-8?Q?a\tb?=", "=?UTF-8?Q?a\tb?="},
    {"UnterminatedQWord", "=?UTF-8?Q?abc", "=?UTF-8?Q?abc"},
    {"UnterminatedQWordAfterText", "Re: =?UTF-8?Q?Caf=C3=A9", "Re: =?UTF-8?Q?Caf=C3=A9"},
    {"UnterminatedQWordWithBlank", "=?UTF-8?Q?abc def", "=?UTF-8?Q?abc def"},
    {"UnterminatedQWordAfterDecodedWord", "=?UTF-8?B?QUJD?= =?UTF-8?Q?def", "ABC =?UTF-8?Q?def"},
    {"UnterminatedQWordThenClosedQWord", "=?UTF-8?Q?abc =?UTF-8?Q?def?=", "=?UTF-8?Q?abc def"},
    {"UnterminatedQWordThenOpenBWord", "=?UTF-8?Q?abc =?UTF-8?B?REVG", "=?UTF-8?Q?abc DEF"},
    {"UnterminatedQWordInShiftJis", "=?Shift_JIS?Q?=82=A0", "=?Shift_JIS?Q?=82=A0"},
    // Padding left out.
    {"MissingPadInClosedWord", "=?UTF-8?B?44GC44E?=", "あ\xe3\x81"},
    {"MissingOnePad", "=?UTF-8?B?Q2Fmw6k?=", "Café"},
    {"MissingTwoPads", "=?ISO-8859-1?B?Q2Fm6Q?=", "Café"},
    // Characters split across words of one charset, in any encoding or alias.
    {"Utf8CharacterSplitAcrossQAndB", "=?UTF-8?Q?=E3=81?= =?UTF-8?B?gg==?=", "あ"},
    {"ShiftJisPairSplitAcrossAliases", "=?Shift_JIS?B?gg==?= =?Windows-31J?B?oA==?=", "あ"},
    {"GbkPairSplitAcrossQWords", "=?gb2312?Q?=E9?= =?GB2312?Q?F?=", "镕"},
    // Other oddities.
    {"RawUtf8BesideWord", "あ =?UTF-8?B?QUJD?=", "あ ABC"},
    {"ShiftJisBytesLabelledIso2022Jp", "=?ISO-2022-JP?B?gqA=?=", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"CloseMarkOnly", "?= =?UTF-8?B?QUJD?= ?=", "?= ABC ?="},
    // Raw bytes that no Japanese table reads cleanly, or that need none.
    {"Latin1RawTextHasNoCleanReading", "Caf\xe9", "Caf\xef\xbf\xbd"},
    {"ShiftJisCutShort", "\x89\xef\x8b", "会\xef\xbf\xbd"},
    {"EucJpWithStrayByte", "\xb2\xf1\xb5\xc4\xff", "会議\xef\xbf\xbd"},
    {"EscapeOtherThanIso2022JpKept", "\x1b[1mSALE\x1b[0m", "\x1b[1mSALE\x1b[0m"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BrokenMailerTest, testing::ValuesIn(kBrokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct InvalidPayloadCase {
    const char* name;
    char encoding;
    std::string_view payload;
};

class InvalidPayloadTest : public testing::TestWithParam<InvalidPayloadCase> {};

// RFC 2047 6.3: a word whose payload cannot be decoded is shown as written.
TEST_P(InvalidPayloadTest, WordStaysAsWritten)
{
    const InvalidPayloadCase& c = GetParam();
    EXPECT_FALSE(IsValidPayload(c.encoding, c.payload));
    std::string out = "kept";
    EXPECT_FALSE(c.encoding == 'B' ? DecodePayload(c.payload, true, out) : DecodeQPayload(c.payload, out));
    EXPECT_EQ(out, "kept");
    const std::string word = "=?UTF-8?" + std::string(1, c.encoding) + "?" + std::string(c.payload) + "?=";
    EXPECT_EQ(DecodeHeaderText(word), word);
    EXPECT_EQ(DecodeHeaderText(word + " =?UTF-8?Q?ok?="), word + " ok");
}

const InvalidPayloadCase kInvalidPayloadCases[] = {
    {"QEqualsAtEnd", 'Q', "abc="},
    {"QEqualsWithOneHexDigit", 'Q', "a=4"},
    {"QEqualsWithNonHexDigit", 'Q', "Caf=G9"},
    {"QEqualsBeforeBlank", 'Q', "a= b"},
    {"QBlank", 'Q', "Caf=E9 cr=E8me"},
    {"QTab", 'Q', "a\tb"},
    {"QBlankAtEnd", 'Q', "abc "},
    {"BBlank", 'B', "QUJD REVG"},
    {"BQuestionMark", 'B', "QU?JD"},
    {"BUnderscore", 'B', "QU_J"},
    {"BUrlSafeAlphabet", 'B', "-_-_"},
    {"BTab", 'B', "QUJD\tREVG"},
};

INSTANTIATE_TEST_SUITE_P(Cases, InvalidPayloadTest, testing::ValuesIn(kInvalidPayloadCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FromCase {
    const char* name;
    std::vector<std::string_view> lines; // the From field's lines
    std::string_view decoded;
};

class QuotedDisplayNameTest : public testing::TestWithParam<FromCase> {};

TEST_P(QuotedDisplayNameTest, DecodesFrom)
{
    const FromCase& c = GetParam();
    const base::TextLines header = testsupport::HeaderAnswer({c.lines.begin(), c.lines.end()});
    EXPECT_EQ(GetHeaderDecoded(header, "From:"), c.decoded);
}

// RFC 2047 5(3) keeps encoded words out of quoted strings; nearly every
// mailer puts them there and every reader decodes them, so the list does too.
const FromCase kQuotedCases[] = {
    {"QWordInQuotes", {"From: \"=?ISO-8859-1?Q?Andr=E9_Pirard?=\" <andre@example.be>"}, "\"André Pirard\" <andre@example.be>"},
    {"TwoWordsInQuotes", {"From: \"=?UTF-8?B?5bGx55Sw?= =?UTF-8?B?5aSq6YOO?=\" <taro@example.jp>"},
     "\"山田太郎\" <taro@example.jp>"},
    {"WordAfterTextInQuotes", {"From: \"Sato, =?UTF-8?B?6Iqx5a2Q?=\" <hanako@example.jp>"}, "\"Sato, 花子\" <hanako@example.jp>"},
    {"WordsInQuotesFolded", {"From: \"=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?=", " =?ISO-2022-JP?B?GyRCQkBPOhsoQg==?=\" <yamada@example.co.jp>"},
     "\"山田太郎\" <yamada@example.co.jp>"},
    {"RawShiftJisInQuotes", {"From: \"\x8eR\x93" "c\" <yamada@example.jp>"}, "\"山田\" <yamada@example.jp>"},
    {"OtherQuotedTextLeftAlone", {"From: \"Smith, \\\"Bob\\\"\" <bob@example.com>"}, "\"Smith, \\\"Bob\\\"\" <bob@example.com>"},
    {"QuotedNonWordLeftAlone", {"From: \"=?not a word?=\" <x@example.com>"}, "\"=?not a word?=\" <x@example.com>"},
};

INSTANTIATE_TEST_SUITE_P(Cases, QuotedDisplayNameTest, testing::ValuesIn(kQuotedCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mime
