// Header field lookup on headers stored as the
// "TOP n 0" answer: status line first, "." line last.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/header_lines.h"
#include "mime/header.h"

namespace mime {
namespace {

base::TextLines MakeHeader(const std::vector<std::string_view>& fields)
{
    return testsupport::HeaderAnswer(fields, true);
}

// The two lookups answer differently when the field is missing: the raw one returns a marker built
// from the name, the decoded one returns nothing. Looking up "Date:" in a header without it gives
// "?(Date:)" and "". A field that is present but empty gives "" from both.
struct LookupCase {
    const char* name;
    std::vector<std::string_view> fields;
    std::string_view field;   // the name looked up, with its colon
    std::string_view raw;     // GetHeaderRaw
    std::string_view decoded; // GetHeaderDecoded
};

class HeaderLookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(HeaderLookupTest, FindsField)
{
    const LookupCase& c = GetParam();
    const base::TextLines header = MakeHeader(c.fields);
    EXPECT_EQ(GetHeaderRaw(header, c.field), c.raw);
    EXPECT_EQ(GetHeaderDecoded(header, c.field), c.decoded);
}

// A field matches only at the start of a line, in any letter case, with the colon directly after
// its name. A following line continues the value if it starts with a space or a control byte such
// as \x01. Trimming strips \t, \x01 and \x1f from the ends but keeps ESC, since ESC $ B switches
// to Japanese text. The folded words QUJD (ABC) and REVG (DEF) keep a space between them in raw
// form; decoding drops it, giving ABCDEF. The literal "\x01" "b" is split because \x01b would be
// one hex escape.
const LookupCase kLookupCases[] = {
    {"ExactName", {"Subject: Hello"}, "Subject:", "Hello", "Hello"},
    {"LowerCaseName", {"subject: Hello"}, "Subject:", "Hello", "Hello"},
    {"UpperCaseName", {"SUBJECT: Hello"}, "Subject:", "Hello", "Hello"},
    {"SpaceBeforeColonNoMatch", {"Subject : Hello"}, "Subject:", "?(Subject:)", ""},
    {"LeadingSpaceNoMatch", {" Subject: Hello"}, "Subject:", "?(Subject:)", ""},
    {"LongerNameNoMatch", {"Subjects: x", "X-Subject: y"}, "Subject:", "?(Subject:)", ""},
    {"NameWithoutColonNoMatch", {"Subject"}, "Subject:", "?(Subject:)", ""},
    {"NoSpaceAfterColon", {"Subject:Hello"}, "Subject:", "Hello", "Hello"},
    {"AbsentField", {"From: a@example.jp"}, "Date:", "?(Date:)", ""},
    {"EmptyValue", {"Date:"}, "Date:", "", ""},
    {"BlankValue", {"Date: \t "}, "Date:", "", ""},
    {"FirstFieldWins", {"Subject: first", "Subject: second"}, "Subject:", "first", "first"},
    {"ValueTrimmedOfControls", {"Subject:\t\x01 Hello \x7f\x1f"}, "Subject:", "Hello \x7f", "Hello \x7f"},
    {"LeadingEscapeKept", {"Subject:\x1b$B$\"\x1b(B"}, "Subject:", "\x1b$B$\"\x1b(B", "あ"},
    {"SpaceFoldJoined", {"Subject: Hello", " World"}, "Subject:", "Hello World", "Hello World"},
    {"TabFoldedDate", {"Date: Mon,", "\t1 Jan 2024 10:00:00 +0900"}, "Date:",
     "Mon, 1 Jan 2024 10:00:00 +0900", "Mon, 1 Jan 2024 10:00:00 +0900"},
    {"SpaceFoldedDate", {"Date: Mon,", " 1 Jan 2024 10:00:00 +0900"}, "Date:",
     "Mon, 1 Jan 2024 10:00:00 +0900", "Mon, 1 Jan 2024 10:00:00 +0900"},
    {"ControlByteContinues", {"Subject: a", "\x01" "b"}, "Subject:", "a b", "a b"},
    {"BlankContinuationAddsNothing", {"Subject: Hello", " ", "\t", " World"}, "Subject:", "Hello World", "Hello World"},
    {"EmptyLineEndsField", {"Subject: Hello", "", " World"}, "Subject:", "Hello", "Hello"},
    {"NextFieldEndsField", {"Subject: Hello", "From: a", " World"}, "Subject:", "Hello", "Hello"},
    {"EightBitFirstByteEndsField", {"Subject: Hello", "\xe3\x81\x82"}, "Subject:", "Hello", "Hello"},
    {"EmptyValueThenFold", {"Subject:", "\tHello"}, "Subject:", "Hello", "Hello"},
    {"EncodedWordsOnFoldedLines", {"Subject: =?UTF-8?B?QUJD?=", " =?UTF-8?B?REVG?="}, "Subject:",
     "=?UTF-8?B?QUJD?= =?UTF-8?B?REVG?=", "ABCDEF"},
    {"JapaneseFoldedAcrossCharacter", {"Subject: =?UTF-8?B?44CQ6YeN6KaB44CR44OR44K5?=", "\t=?UTF-8?B?44Ov44O844OJ?="},
     "Subject:", "=?UTF-8?B?44CQ6YeN6KaB44CR44OR44K5?= =?UTF-8?B?44Ov44O844OJ?=", "【重要】パスワード"},
};

// gtest builds each test's name from this string, so a row's name must be unique in the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderLookupTest, testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share this name with the fixture, because gtest registers the table's tests
// under Cases/HeaderLookupTest.
TEST(HeaderLookupTest, LookupsOnEmptyHeader)
{
    // A default-built header has no lines at all, not even the status line, so a lookup must not
    // count on a first line being there.
    const base::TextLines header;
    EXPECT_EQ(GetHeaderRaw(header, "Date:"), "?(Date:)");
    EXPECT_EQ(GetHeaderDecoded(header, "Subject:"), "");
}

} // namespace
} // namespace mime
