// Encoded words: the base64 and Q payload rules, the single-word decoder,
// and whole header texts decoded as the list shows them.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "mime/encoded_word.h"

namespace mime {
namespace {

using namespace std::string_view_literals;

// Names a case after its row for every suite in this file, so each row type needs a name member
// made of letters and digits, unique within its table.
auto ParamName = [](const auto& info) { return std::string(info.param.name); };

struct PayloadCase {
    const char* name;
    std::string_view payload;
    // Whether the word had its closing "?=". It decides what happens to an incomplete last group:
    // a closed word keeps the whole bytes in it, an open one drops the group as possibly cut off.
    bool closed;
    // Only the bytes the call should append, without the prefix the test puts in front.
    std::string_view bytes;
    // Defaults to true so that only the rejected rows need to spell it out; those rows pair it
    // with empty bytes.
    bool valid = true; // false: nothing appended
};

class DecodePayloadTest : public testing::TestWithParam<PayloadCase> {};

TEST_P(DecodePayloadTest, GivesBytes)
{
    const PayloadCase& c = GetParam();
    // Starting from a filled string shows two things at once: decoding appends instead of
    // overwriting, and a rejected payload leaves the output exactly as it was.
    std::string out = "kept:";
    EXPECT_EQ(DecodePayload(c.payload, c.closed, out), c.valid);
    EXPECT_EQ(out, "kept:" + std::string(c.bytes));
}

// QUJD is a full group and gives ABC. The RA in QUJDRA holds twelve bits, 010001 000000: the first
// eight are 44, the letter D, and the other four are dropped. So the closed word gives ABCD and
// the open one ABC, while "QUJDRA=" gives ABCD even when open, since the pad shows the data ended
// there. A single leftover character has six bits, too few for a byte. What follows the first pad
// is ignored, not rejected. Rows with zero bytes need the sv suffix, or the view would stop at the
// first zero.
const PayloadCase kPayloadCases[] = {
    {"WholeGroups", "QUJD", true, "ABC"},
    {"AllSixtyFourValues", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==", true,
     "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f"
     " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7f"
     "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c\x9d\x9e\x9f"
     "\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xab\xac\xad\xae\xaf\xb0\xb1\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xbb\xbc\xbd\xbe\xbf"
     "\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xca\xcb\xcc\xcd\xce\xcf\xd0\xd1\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xdb\xdc\xdd\xde\xdf"
     "\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xeb\xec\xed\xee\xef\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff"sv},
    {"BytesOutsideAlphabetRejected", "Q U\t-J_.D?\xe3", true, "", false},
    {"BlankRejected", "QUJD REVG", true, "", false},
    {"FirstPadEndsData", "QQ==QUJD", true, "A"},
    {"ClosedWordKeepsTwoCharGroup", "QUJDRA", true, "ABCD"},
    {"OpenWordDropsTwoCharGroup", "QUJDRA", false, "ABC"},
    {"ClosedWordKeepsThreeCharGroup", "QUJDREU", true, "ABCDE"},
    {"OpenWordDropsThreeCharGroup", "QUJDREU", false, "ABC"},
    {"PadCountsAsEndInOpenWord", "QUJDRA=", false, "ABCD"},
    {"SingleLeftoverNeverGivesByte", "QUJDR", true, "ABC"},
    {"TwoCharsInClosedWord", "QQ", true, "A"},
    {"EmptyPayload", "", true, ""},
    {"OnlyPad", "==", true, ""},
    {"ZeroBytesDecoded", "AAA=", true, "\0\0"sv},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecodePayloadTest, testing::ValuesIn(kPayloadCases), ParamName);

// Has no valid flag, since the body expects success from every row; a payload that should fail
// can't be put in this table.
struct QPayloadCase {
    const char* name;
    std::string_view payload;
    std::string_view bytes;
};

class DecodeQPayloadTest : public testing::TestWithParam<QPayloadCase> {};

TEST_P(DecodeQPayloadTest, GivesBytes)
{
    const QPayloadCase& c = GetParam();
    std::string out = "kept:";
    // The check and the decoder are asked separately and must agree, so a payload that passes the
    // check also has to decode.
    EXPECT_TRUE(IsValidPayload('Q', c.payload));
    EXPECT_TRUE(DecodeQPayload(c.payload, out));
    EXPECT_EQ(out, "kept:" + std::string(c.bytes));
}

// Invalid Q payloads are in broken_mailer_test.cpp.
const QPayloadCase kQPayloadCases[] = {
    {"PlainLetters", "abc", "abc"},
    {"UnderscoreIsSpace", "a_b", "a b"},
    {"HexUpperCase", "Caf=C3=A9", "Caf\xc3\xa9"},
    {"HexLowerCase", "Caf=c3=a9", "Caf\xc3\xa9"},
    {"EncodedUnderscoreStaysUnderscore", "=5F_=5f", "_ _"},
    {"EncodedEqualsSign", "1+1=3D2", "1+1=2"},
    {"EncodedQuestionMark", "why=3F", "why?"},
    {"ZeroByte", "a=00b", "a\0b"sv},
    {"AllHighBytes", "=80=FF", "\x80\xff"},
    {"EmptyPayload", "", ""},
};

// A bare underscore is a blank, but =5F is a real underscore, so "=5F_=5f" gives "_ _". A decoder
// that replaced underscores after resolving the escapes would turn all three into blanks. In
// "1+1=3D2" the escape ends after two digits and the 2 stays text.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeQPayloadTest, testing::ValuesIn(kQPayloadCases), ParamName);

struct TextCase {
    const char* name;
    std::string_view text;
    std::string_view decoded;
};

// Tests one unfolded text at a time; joining the lines of a folded field is left to
// FoldedPiecesTest.
class DecodeHeaderTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(DecodeHeaderTextTest, Decodes)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(DecodeHeaderText(c.text), c.decoded);
}

const TextCase kTextCases[] = {
    {"PlainTextTrimmed", " \t\x01Hello World\x1f ", "Hello World"},
    {"EmptyText", "", ""},
    {"EightBitUtf8PassesUnchanged", "caf\xc3\xa9 \xe3\x81\x82", "caf\xc3\xa9 \xe3\x81\x82"},
    {"Utf8Japanese", "=?UTF-8?B?5Lya6K2w44Gu44GK55+l44KJ44Gb?=", "会議のお知らせ"},
    {"Iso2022JpJapanese", "=?ISO-2022-JP?B?GyRCMnE1RCROJCpDTiRpJDsbKEI=?=", "会議のお知らせ"},
    {"ShiftJisJapanese", "=?SHIFT_JIS?B?ie+LY4LMgqiSbYLngrk=?=", "会議のお知らせ"},
    {"EucJpJapanese", "=?EUC-JP?B?svG1xKTOpKrDzqTppLs=?=", "会議のお知らせ"},
    {"Iso2022JpCircledOneAndTilde", "=?ISO-2022-JP?B?GyRCLSEhQRsoQg==?=", "①\xef\xbd\x9e"},
    {"ShiftJisCircledOneAndTilde", "=?SHIFT_JIS?B?h0CBYA==?=", "①\xef\xbd\x9e"},
    {"EucJpCircledOneAndTilde", "=?EUC-JP?B?raGhwQ==?=", "①\xef\xbd\x9e"},
    {"TextAroundWordKept", "Re: =?UTF-8?B?QUJD?= (2)", "Re: ABC (2)"},
    {"BlankBetweenWordsDropped", "=?UTF-8?B?QUJD?= =?UTF-8?B?REVG?=", "ABCDEF"},
    {"TabsAndSpacesBetweenWordsDropped", "=?UTF-8?B?QUJD?= \t =?UTF-8?B?REVG?=", "ABCDEF"},
    {"WordsOfTwoCharsetsJoined", "=?ISO-2022-JP?B?GyRCJCIbKEI=?= =?UTF-8?B?QUJD?=", "あABC"},
    {"AllFourCharsetsInOneField",
     "=?UTF-8?B?44GC?= =?ISO-2022-JP?B?GyRCJCIbKEI=?= =?SHIFT_JIS?B?gqA=?= =?EUC-JP?B?pKI=?=", "ああああ"},
    {"TextBetweenWordsKept", "=?UTF-8?B?QUJD?= and =?UTF-8?B?REVG?=", "ABC and DEF"},
    {"QEncodingDecoded", "=?UTF-8?Q?abc?=", "abc"},
    {"UnknownCharsetStaysAsIs", "=?X-UNKNOWN?B?QUJD?=", "=?X-UNKNOWN?B?QUJD?="},
    {"BlankAfterUndecodedWordKept", "=?X-UNKNOWN?Q?abc?= =?UTF-8?B?QUJD?=", "=?X-UNKNOWN?Q?abc?= ABC"},
    {"BlankBeforeUndecodedWordKept", "=?UTF-8?B?QUJD?= =?X-UNKNOWN?Q?abc?=", "ABC =?X-UNKNOWN?Q?abc?="},
    {"OpenWordDropsIncompleteGroup", "=?UTF-8?B?QUJDRA", "ABC"},
    {"ClosedWordKeepsIncompleteGroup", "=?UTF-8?B?QUJDRA?=", "ABCD"},
    {"OpenWordRunningOverBlankStaysAsIs", "=?UTF-8?B?QUJD =?UTF-8?B?REVG", "=?UTF-8?B?QUJD DEF"},
    {"OpenQWordStaysAsIs", "x =?UTF-8?Q?abc", "x =?UTF-8?Q?abc"},
    {"QWordWithBlankStaysAsIs", "=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
    {"EmptyWordGivesNothing", "[=?UTF-8?B?\?=]", "[]"},
    {"EmptyWordBetweenWordsIgnored", "=?UTF-8?B?QUJD?= =?UTF-8?B?\?= =?UTF-8?B?REVG?=", "ABCDEF"},
    {"Utf8ZeroByteKept", "=?UTF-8?B?QQBC?=", "A\0B"sv},
    {"Iso2022JpStopsAtZeroByte", "=?ISO-2022-JP?B?GyRCJCIbKEJBAEI=?= tail", "あA tail"},
    {"ShiftJisInvalidBytesReplaced", "=?SHIFT_JIS?B?gqCFQP8=?=", "あ\xef\xbf\xbd\xef\xbf\xbd"},
    {"Iso2022JpEightBitByteReplaced", "=?ISO-2022-JP?B?GyRCJCIbKEKA?=", "あ\xef\xbf\xbd"},
    {"Utf8InvalidBytesPassUnchanged", "=?UTF-8?B?//5B?=", "\xff\xfe" "A"},
    {"DecodedBytesNotTrimmed", "=?UTF-8?B?IEEg?=", " A "},
};

// Charsets differ in how they treat odd bytes. UTF-8 payloads pass through untouched, so a zero
// byte stays and FF FE comes out as it went in. The Japanese ones go through a converter that
// stops at a zero byte, though text after the word, such as " tail", is still shown. In
// ShiftJisInvalidBytesReplaced the bytes are 82 A0 85 40 FF: the first pair is あ, the unassigned
// pair 85 40 gives one replacement character and the lone FF another.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeHeaderTextTest, testing::ValuesIn(kTextCases), ParamName);

struct PiecesCase {
    const char* name;
    // One piece for each line of the field's value, with the blank or tab that starts a
    // continuation line still in place.
    std::vector<std::string_view> pieces;
    std::string_view decoded;
};

class FoldedPiecesTest : public testing::TestWithParam<PiecesCase> {};

TEST_P(FoldedPiecesTest, JoinsAndDecodes)
{
    const PiecesCase& c = GetParam();
    EXPECT_EQ(DecodeHeaderPieces(c.pieces), c.decoded);
}

// Pieces are joined by one blank whatever the fold was made of, except between two words, where
// nothing is put. A piece of blanks only adds no second blank. In SplitCharacterAcrossFoldedLines
// the words hold E3 81 and 82, which make あ only if their bytes are joined before conversion.
const PiecesCase kPiecesCases[] = {
    {"TextPiecesJoinedBySpace", {" Hello", " World"}, "Hello World"},
    {"TabFoldJoinedBySpace", {" Hello", "\tWorld"}, "Hello World"},
    {"WordPiecesJoinedWithoutSpace", {" =?UTF-8?B?QUJD?=", " =?UTF-8?B?REVG?="}, "ABCDEF"},
    {"WordThenTextJoinedBySpace", {" =?UTF-8?B?QUJD?=", " (2)"}, "ABC (2)"},
    {"TextThenWordJoinedBySpace", {" Re:", " =?UTF-8?B?QUJD?="}, "Re: ABC"},
    {"BlankPiecesAddNothing", {" Hello", " \t ", "\t", " World"}, "Hello World"},
    {"EmptyValueThenContinuation", {"", "\tHello"}, "Hello"},
    {"SplitCharacterAcrossFoldedLines", {" =?UTF-8?B?44E=?=", " =?UTF-8?B?gg==?="}, "あ"},
    {"Iso2022JpKanjiModeContinuesIntoNextLine",
     {" =?ISO-2022-JP?B?GyRCJCI=?=", "\t=?ISO-2022-JP?B?JCQbKEI=?="}, "あい"},
    // How mailers fold a long Japanese subject: each word closes its own kanji run.
    {"Iso2022JpWordsEachCompleteOnFoldedLines",
     {" =?ISO-2022-JP?B?GyRCJCIbKEI=?=", " =?ISO-2022-JP?B?GyRCJCQbKEI=?="}, "あい"},
    {"OpenWordEndsWithItsLine", {" =?UTF-8?B?QUJDRA", " =?UTF-8?B?REVG?="}, "ABCDEF"},
    {"NoPieces", {}, ""},
};

// An open word must not run on into the next line: in OpenWordEndsWithItsLine the payload QUJDRA
// ends with its piece and, being open, loses its incomplete group, so ABC is followed directly by
// the DEF of the next word.
INSTANTIATE_TEST_SUITE_P(Cases, FoldedPiecesTest, testing::ValuesIn(kPiecesCases), ParamName);

// Inputs that a naive rescan after every "=?" would take quadratic time on;
// the results show every byte is still accounted for. Timing is in bench/.
struct LongCase {
    const char* name;
    std::string unit;
    // The whole result is expected to be this text repeated, so a unit fits only if joining copies
    // of it doesn't change what one copy gives.
    std::string decodedUnit; // what each unit gives, all units together
};

// Checks results only and sets no time limit, so a slow decoder would show as a long run, not as a
// failure.
class LongMalformedTest : public testing::TestWithParam<LongCase> {};

TEST_P(LongMalformedTest, DecodesWhole)
{
    const LongCase& c = GetParam();
    // Large enough for quadratic work to be felt: the OpenMarks text is 200,000 bytes, and
    // scanning from each of its 100,000 marks to the end would touch about ten billion bytes.
    constexpr int kUnits = 100000;
    std::string text;
    std::string expected;
    for (int i = 0; i < kUnits; ++i) {
        text += c.unit;
        expected += c.decodedUnit;
    }
    EXPECT_EQ(DecodeHeaderText(text), expected);
}

// Most units look like the start or end of a word but must come back unchanged, so a failed
// attempt may neither eat bytes nor hide the next mark. The adjacent words have no blank between
// them, which makes "?==?" at each seam: a close mark and then an open mark. RawEucJp has no
// encoded words, so its charset must be worked out from the bytes; read as Shift_JIS, A4 and A2
// would be two halfwidth punctuation marks.
INSTANTIATE_TEST_SUITE_P(Cases, LongMalformedTest,
                         testing::Values(LongCase{"OpenMarks", "=?", "=?"},
                                         LongCase{"UnknownCharsetMarks", "=?X?B?", "=?X?B?"},
                                         LongCase{"CloseMarks", "?=", "?="},
                                         LongCase{"AdjacentWords", "=?UTF-8?B?QUJD?=", "ABC"},
                                         LongCase{"AdjacentQWords", "=?UTF-8?Q?A?=", "A"},
                                         LongCase{"BadQWords", "=?UTF-8?Q?a=?=", "=?UTF-8?Q?a=?="},
                                         LongCase{"OpenQWords", "=?UTF-8?Q?a_", "=?UTF-8?Q?a_"},
                                         LongCase{"QWordsWithBlank", "=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
                                         LongCase{"UnknownCharsetQWords", "=?X?Q?a?=", "=?X?Q?a?="},
                                         LongCase{"RawEucJp", "\xa4\xa2", "あ"}),
                         ParamName);

// Covers the four outcomes in one input: a false start kept as text, a closed word, text between
// words, and an open word that runs to the end.
TEST(HeaderTokenizerTest, SplitsTextAndWords)
{
    HeaderTokenizer tokenizer("a=?X?b =?EUC-JP?B?pKI=?= c=?utf-8?b?QQ");
    std::vector<HeaderToken> tokens;
    // Next fills the token and returns false once the input is used up, which ends the loop before
    // a stale token could be added.
    for (HeaderToken token; tokenizer.Next(token);)
        tokens.push_back(token);
    // An ASSERT, because the lines below index up to tokens[3] and would read past the end of a
    // shorter list.
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0].kind, HeaderToken::Kind::Text);
    // "=?X?b " is no word, since a blank and not a question mark follows the encoding letter. It
    // stays in one text token with the "a" before it and the blank after it.
    EXPECT_EQ(tokens[0].text, "a=?X?b ");
    EXPECT_EQ(tokens[1].kind, HeaderToken::Kind::Word);
    EXPECT_EQ(tokens[1].text, "pKI=");
    EXPECT_EQ(tokens[1].charset, "EUC-JP");
    EXPECT_EQ(tokens[1].encoding, 'B');
    // The raw form keeps the marks, charset and encoding, unlike text, which for a word is the
    // payload alone.
    EXPECT_EQ(tokens[1].raw, "=?EUC-JP?B?pKI=?=");
    EXPECT_TRUE(tokens[1].closed);
    EXPECT_EQ(tokens[2].kind, HeaderToken::Kind::Text);
    EXPECT_EQ(tokens[2].text, " c");
    EXPECT_EQ(tokens[3].kind, HeaderToken::Kind::Word);
    // The charset comes out in the case it was written in, so whoever looks it up has to ignore
    // case.
    EXPECT_EQ(tokens[3].charset, "utf-8");
    EXPECT_EQ(tokens[3].text, "QQ");
    EXPECT_FALSE(tokens[3].closed);
}

// In "?==?" the first two characters close one word and the last two open the next. No empty text
// token may appear between them, and an input with nothing in it gives no token at all.
TEST(HeaderTokenizerTest, WordsBackToBackAndEmptyText)
{
    HeaderTokenizer tokenizer("=?UTF-8?B?QQ?==?UTF-8?B?Qg?=");
    HeaderToken token;
    ASSERT_TRUE(tokenizer.Next(token));
    EXPECT_EQ(token.text, "QQ");
    ASSERT_TRUE(tokenizer.Next(token));
    EXPECT_EQ(token.text, "Qg");
    EXPECT_FALSE(tokenizer.Next(token));
    HeaderTokenizer empty("");
    EXPECT_FALSE(empty.Next(token));
}

} // namespace
} // namespace mime
