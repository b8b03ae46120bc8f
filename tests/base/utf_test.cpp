// Cutting UTF-8 text short without splitting a character.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf.h"

namespace base {
namespace {

// Checks that CutAtCharacter() keeps at most maxBytes bytes and never ends inside a UTF-8
// character. Each table row gives a text, a limit and the part that must remain: "あい" cut at 5
// falls inside the second character, so only the 3 bytes of "あ" are kept.
struct CutCase {
    const char* name;
    std::string_view text;
    std::size_t maxBytes;
    std::string_view kept;
};

class CutAtCharacterTest : public testing::TestWithParam<CutCase> {};

TEST_P(CutAtCharacterTest, KeepsWholeCharactersOnly)
{
    const CutCase& c = GetParam();
    EXPECT_EQ(CutAtCharacter(c.text, c.maxBytes), c.kept);
}

// "あい" is E3 81 82 E3 81 84; "😀" is F0 9F 98 80.
const CutCase kCutCases[] = {
    {"ShortTextWhole", "abc", 5, "abc"},
    {"ExactFitWhole", "あい", 6, "あい"},
    {"AsciiCutAnywhere", "abcdef", 4, "abcd"},
    {"CutAtBoundaryKeepsFirst", "あい", 3, "あ"},
    {"CutInsideSecondGoesBack", "あい", 5, "あ"},
    {"CutAfterLeadByteGoesBack", "あい", 4, "あ"},
    {"CutInsideFirstGivesNothing", "あい", 2, ""},
    {"FourByteCharacterKeptWholeOrNot", "a😀", 4, "a"},
    {"ZeroBytesGivesNothing", "abc", 0, ""},
    {"StrayContinuationBytesGiveNothing", "\x80\x80\x80\x80", 2, ""},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CutAtCharacterTest, testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace base
