// The texts of list rows and the decoded Subject and From of a listed
// message, on headers stored as the "TOP n 0" answer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/header_lines.h"
#include "mail/row_texts.h"

namespace mail {
namespace {

ListedMessage MakeItem(const std::vector<std::string_view>& fields)
{
    ListedMessage item("1 uid-1");
    item.header = testsupport::HeaderAnswer(fields, true);
    return item;
}

TEST(RowTextsTest, NothingFetchedGivesEmptySubjectAndFrom)
{
    const ListedMessage item("1 uid-1");
    EXPECT_EQ(GetSubject(item), "");
    EXPECT_EQ(GetFrom(item), "");
}

TEST(RowTextsTest, SubjectAndFromDecoded)
{
    const ListedMessage item = MakeItem({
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
        items_.push_back(std::make_unique<ListedMessage>(MakeItem({
            "Date: Tue, 2 Jan 2024 09:30:00 +0900",
            "From: =?UTF-8?B?5bGx55Sw5aSq6YOO?= <taro@example.jp>",
            "Subject: =?EUC-JP?B?svG1xKTOpKrDzqTppLs=?=",
        })));
        items_.push_back(std::make_unique<ListedMessage>("3 0000a1b2"));
        items_.push_back(std::make_unique<ListedMessage>(MakeItem({"Subject: Hello"})));
    }

    ListedMessages items_;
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
    items_[1]->header.SetText("+OK\r\nSubject: =?UTF-8?B?QUJD?=\r\n\r\n.\r\n");
    const RowTexts row = ListView1Data(items_, 1);
    EXPECT_EQ(row.caption, "ABC");
    EXPECT_EQ(row.subItems, (std::vector<std::string>{"", "?(Date:)"}));
}

} // namespace
} // namespace mail

namespace mail {
namespace {

// A cell shows at most 1000 characters and "…"; bytes that are no UTF-8 are
// cut as surely as text, each ill-formed byte counting as one.
struct CutCase {
    const char* name;
    std::string text;
    std::string shown;
};

class CutForDisplayTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutForDisplayTest, KeepsTheFirstThousandCharacters)
{
    EXPECT_EQ(CutForDisplay(GetParam().text), GetParam().shown);
}

std::string Repeat(std::string_view piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CutForDisplayTest,
    ::testing::Values(CutCase{"ShortStays", "Hello", "Hello"},
                      CutCase{"ExactlyAThousandStays", std::string(1000, 'a'), std::string(1000, 'a')},
                      CutCase{"LongAsciiCut", std::string(5000, 'a'), std::string(1000, 'a') + "…"},
                      CutCase{"JapaneseCutAtACharacter", Repeat("あ", 1500), Repeat("あ", 1000) + "…"},
                      CutCase{"InvalidBytesCut", std::string(4 << 20, '\x80'), std::string(1000, '\x80') + "…"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mail
