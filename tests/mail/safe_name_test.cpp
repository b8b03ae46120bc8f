#include <gtest/gtest.h>

#include "mail/safe_name.h"

namespace mail {
namespace {

struct SafeNameCase {
    const char* name;
    std::string text;
    std::string safe;
};
void PrintTo(const SafeNameCase& c, std::ostream* os) { *os << c.name; }


class MakeSafeFileNameTest : public ::testing::TestWithParam<SafeNameCase> {};

TEST_P(MakeSafeFileNameTest, Gives)
{
    EXPECT_EQ(MakeSafeFileName(GetParam().text, 16), GetParam().safe);
}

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
        SafeNameCase{"NoSubject", "", ""},
        SafeNameCase{"PathTraversalCannotLeaveTheFolder", "../../etc/passwd", ".._.._etc_passwd"}),
    [](const auto& info) { return info.param.name; });

TEST(MakeSafeFileName, CountsUtf16UnitsNotBytesOrCodePoints)
{
    // 8 emoji are 16 UTF-16 units: all stay; a 9th does not.
    std::string eight;
    for (int i = 0; i < 8; ++i)
        eight += "\xF0\x9F\x93\xA7";
    EXPECT_EQ(MakeSafeFileName(eight + "\xF0\x9F\x93\xA7", 16), eight);
}

} // namespace
} // namespace mail
