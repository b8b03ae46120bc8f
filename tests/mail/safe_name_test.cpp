/*
 * Checks how a message's subject is turned into a file name: forbidden, control and format
 * characters become "_", a leading dot does too, and the result is cut to a given length. One
 * table of subjects and expected names runs through a single check with a limit of 16, and a
 * separate test settles the unit in which that limit counts. The rows do not depend on each other
 * and touch no files.
 */
#include <gtest/gtest.h>

#include "mail/safe_name.h"

namespace mail {
namespace {

struct SafeNameCase {
    const char* name;
    std::string text;
    std::string safe;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const SafeNameCase& c, std::ostream* os) { *os << c.name; }


class MakeSafeFileNameTest : public ::testing::TestWithParam<SafeNameCase> {};

TEST_P(MakeSafeFileNameTest, Gives)
{
    EXPECT_EQ(MakeSafeFileName(GetParam().text, 16), GetParam().safe);
}

// In EmojiCutInHalfIsDropped the limit falls inside a surrogate pair: 15 letters and an emoji of 2
// units make 17, and as half an emoji cannot stay, 15 remain. With 14 letters the total is exactly
// 16 and the emoji fits. Literals such as "\xFF" "cd" are split because the hex escape would
// otherwise take in the letters c and d.
INSTANTIATE_TEST_SUITE_P(
    Subjects, MakeSafeFileNameTest,
    ::testing::Values(
        SafeNameCase{"TwentyLatinLettersCutTo16", "abcdefghijklmnopqrst", "abcdefghijklmnop"},
        SafeNameCase{"ForbiddenCharacters", "a\"b*c/d:e<f>g?h", "a_b_c_d_e_f_g_h"},
        SafeNameCase{"BackslashBarAndControls", "a\\b|c\td\x01", "a_b_c_d_"},
        SafeNameCase{"BlanksAndDotsStay", "Re: v1.2 notes", "Re_ v1.2 notes"},
        SafeNameCase{"JapaneseTwentyCharactersCutTo16", "会議の議事録と来週の予定についてのお知らせ",
                     "会議の議事録と来週の予定について"},
        SafeNameCase{"EmojiCutInHalfIsDropped", "abcdefghijklmno\xF0\x9F\x98\x80z", "abcdefghijklmno"},
        SafeNameCase{"EmojiThatFitsStays", "abcdefghijklmn\xF0\x9F\x98\x80z", "abcdefghijklmn\xF0\x9F\x98\x80"},
        SafeNameCase{"InvalidUtf8BecomesQuestionMarkThenUnderscore", "ab\xFF" "cd", "ab_cd"},
        SafeNameCase{"NoSubjectGivesUnderscore", "", "_"},
        SafeNameCase{"PathTraversalCannotLeaveTheFolder", "../../etc/passwd", "_._.._etc_passwd"},
        // Control and format characters, one "_" each.
        SafeNameCase{"Delete", "a\x7F" "b", "a_b"},
        SafeNameCase{"C1ControlNextLine", "a\u0085b", "a_b"},
        SafeNameCase{"RightToLeftOverrideCannotDisguiseAnExe", "invoice\u202Egpj.exe", "invoice_gpj.exe"},
        SafeNameCase{"BidiEmbeddingsAndOverrides", "a\u202Ab\u202Bc\u202Cd\u202De", "a_b_c_d_e"},
        SafeNameCase{"LeftToRightIsolate", "a\u2066b", "a_b"},
        SafeNameCase{"RightToLeftIsolate", "a\u2067b", "a_b"},
        SafeNameCase{"FirstStrongIsolate", "a\u2068b", "a_b"},
        SafeNameCase{"PopDirectionalIsolate", "a\u2069b", "a_b"},
        SafeNameCase{"ZeroWidthSpace", "pay\u200Bpal", "pay_pal"},
        SafeNameCase{"ZeroWidthJoinersAndDirectionMarks", "a\u200Cb\u200Dc\u200Ed\u200Fe", "a_b_c_d_e"},
        SafeNameCase{"ByteOrderMark", "\uFEFFname", "_name"},
        SafeNameCase{"SoftHyphen", "in\u00ADvoice", "in_voice"},
        SafeNameCase{"FormatCharacterOutsideTheBmpIsOneUnderscore", "a\U000E0001b", "a_b"},
        SafeNameCase{"OnlyFormatCharacters", "\u202E\u200B\uFEFF", "___"},
        SafeNameCase{"ControlPastTheCutIsGoneWithIt", "abcdefghijklmnop\u202Eexe", "abcdefghijklmnop"},
        // Never a hidden file, never "." or "..".
        SafeNameCase{"SingleDot", ".", "_"},
        SafeNameCase{"TwoDots", "..", "_."},
        SafeNameCase{"FourDots", "....", "_..."},
        SafeNameCase{"LeadingDotHidesNoFile", ".hidden", "_hidden"},
        SafeNameCase{"DotAfterAReplacedFormatCharacter", "\u200B.x", "_.x"},
        SafeNameCase{"InnerAndTrailingDotsStay", "a.b..c.", "a.b..c."},
        SafeNameCase{"JapaneseWithBlanksAndDotsStays", "会議 v2.0 議事録", "会議 v2.0 議事録"}),
    [](const auto& info) { return info.param.name; });

TEST(MakeSafeFileName, CountsUtf16UnitsNotBytesOrCodePoints)
{
    // 8 emoji are 16 UTF-16 units: all stay; a 9th does not.
    std::string eight;
    for (int i = 0; i < 8; ++i)
        eight += "\xF0\x9F\x93\xA7";
    // The ninth emoji would need units 17 and 18. In bytes the first eight already take 32.
    EXPECT_EQ(MakeSafeFileName(eight + "\xF0\x9F\x93\xA7", 16), eight);
}

} // namespace
} // namespace mail
