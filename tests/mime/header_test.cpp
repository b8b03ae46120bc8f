// Header field lookup and the texts of list rows, on headers stored as the
// "TOP n 0" answer: status line first, "." line last.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mime/header.h"

namespace mime {
namespace {

TViewItem MakeItem(const std::vector<std::string_view>& fields)
{
    TViewItem item("1 uid-1");
    item.Header.Add("+OK");
    for (const std::string_view field : fields)
        item.Header.Add(field);
    item.Header.Add("");
    item.Header.Add(".");
    return item;
}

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
    const TViewItem item = MakeItem(c.fields);
    EXPECT_EQ(GetHeaderRaw(item, c.field), c.raw);
    EXPECT_EQ(GetHeaderDecoded(item, c.field), c.decoded);
}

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

INSTANTIATE_TEST_SUITE_P(Cases, HeaderLookupTest, testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderLookupTest, LookupsOnEmptyHeader)
{
    const TViewItem item("1 uid-1");
    EXPECT_EQ(GetHeaderRaw(item, "Date:"), "?(Date:)");
    EXPECT_EQ(GetSubject(item), "");
    EXPECT_EQ(GetFrom(item), "");
}

TEST(HeaderLookupTest, SubjectAndFromDecoded)
{
    const TViewItem item = MakeItem({
        "From: =?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <taro@example.jp>",
        "Subject: =?SHIFT_JIS?B?ie+LY4LMgqiSbYLngrk=?=",
    });
    EXPECT_EQ(GetFrom(item), "山田太郎 <taro@example.jp>");
    EXPECT_EQ(GetSubject(item), "会議のお知らせ");
}

// A small list: a fetched header, one still missing, and one without Date.
class ListRowTest : public testing::Test {
protected:
    void SetUp() override
    {
        items_.push_back(std::make_unique<TViewItem>(MakeItem({
            "Date: Tue, 2 Jan 2024 09:30:00 +0900",
            "From: =?UTF-8?B?5bGx55Sw5aSq6YOO?= <taro@example.jp>",
            "Subject: =?EUC-JP?B?svG1xKTOpKrDzqTppLs=?=",
        })));
        items_.push_back(std::make_unique<TViewItem>("3 0000a1b2"));
        items_.push_back(std::make_unique<TViewItem>(MakeItem({"Subject: Hello"})));
    }

    TViewItems items_;
};

struct RowCase {
    const char* name;
    long long index;
    std::string_view caption;
    std::vector<std::string_view> subItems;
};

class ListRowCaseTest : public ListRowTest, public testing::WithParamInterface<RowCase> {};

TEST_P(ListRowCaseTest, GivesRowTexts)
{
    const RowCase& c = GetParam();
    const RowTexts row = ListView1Data(items_, c.index);
    EXPECT_EQ(row.caption, c.caption);
    EXPECT_EQ(std::vector<std::string>(c.subItems.begin(), c.subItems.end()), row.subItems);
}

const RowCase kRowCases[] = {
    {"DecodedRow", 0, "会議のお知らせ", {"山田太郎 <taro@example.jp>", "Tue, 2 Jan 2024 09:30:00 +0900"}},
    {"HeaderNotFetched", 1, "* Message-ID:3 0000a1b2", {}},
    {"NoFromNoDate", 2, "Hello", {"", "?(Date:)"}},
    {"NegativeIndex", -1, "(error)", {}},
    {"IndexAtCount", 3, "(error)", {}},
    {"IndexFarBeyondCount", 1LL << 40, "(error)", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ListRowCaseTest, testing::ValuesIn(kRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing is cached: a row shows the decoded texts as soon as its header is filled.
TEST_F(ListRowTest, RowFollowsHeaderOnceFilled)
{
    items_[1]->Header.SetText("+OK\r\nSubject: =?UTF-8?B?QUJD?=\r\n\r\n.\r\n");
    const RowTexts row = ListView1Data(items_, 1);
    EXPECT_EQ(row.caption, "ABC");
    EXPECT_EQ(row.subItems, (std::vector<std::string>{"", "?(Date:)"}));
}

} // namespace
} // namespace mime
