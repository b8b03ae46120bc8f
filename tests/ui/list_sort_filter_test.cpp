// TListSortFilter over TMessageListModel: the header's sort cycle for each
// column (Date by its meaning, unread dates last either way), the find text
// folded for width and case, rows whose texts change after they were sorted
// or filtered, resets, and QAbstractItemModelTester through all of it.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <vector>

#include "form_fixture.h"
#include "model_tester_log.h"
#include "sort_rows.h"
#include "ui/list_model.h"
#include "ui/list_sort_filter.h"

namespace {

using uitest::kSortRowCount;
using uitest::kSortRows;
using uitest::TopAnswer;
using Order = std::vector<int>;

// Holds one list row for each entry of kSortRows, seen through the proxy. Tests change the items
// or the model underneath and compare the order that Shown() returns.
class ListSortFilterTest : public ::testing::Test {
protected:
    ListSortFilterTest()
    {
        for (const uitest::SortRow& row : kSortRows) {
            items_.push_back(std::make_unique<mail::ListedMessage>(row.uidl));
            // An entry without a header stays unfetched: its Subject cell is the "* Message-ID:"
            // text and its other cells are empty.
            if (row.header != nullptr)
                items_.back()->header.SetText(TopAnswer(row.header));
        }
        proxy_.setSourceModel(&model_);
        model_.SetRowCount(kSortRowCount);
    }

    // The list rows in the order the proxy shows them.
    Order Shown() const
    {
        // Mapping back to the source gives list row numbers, not proxy ones: {4, 1, 0, 3, 2} means
        // that list row 4 is at the top.
        Order rows;
        for (int r = 0; r < proxy_.rowCount(); ++r)
            rows.push_back(proxy_.mapToSource(proxy_.index(r, 0)).row());
        return rows;
    }

    // Replaces the whole header, so the row loses its From and Date too. The model can't notice a
    // change made inside an item; RowChanged is what tells the proxy to place and match the row
    // again.
    void SetSubject(int row, const std::string& subject)
    {
        items_[row]->header.SetText(TopAnswer("Subject: " + subject));
        model_.RowChanged(row);
    }

    // The order of these three matters: the model is built on items_, and members are destroyed
    // from the last up, so the proxy goes before its source model and the model before the items.
    mail::ListedMessages items_;
    TMessageListModel model_{items_};
    // A fixed locale keeps the expected orders independent of the machine's settings.
    TListSortFilter proxy_{nullptr, QLocale(QLocale::English, QLocale::UnitedStates)};
};

// Must stand above the tables that copy it, since objects in one file are initialized from top to
// bottom.
const Order kListOrder = {0, 1, 2, 3, 4};

// ---- the sort cycle -----------------------------------------------------------------

struct ClickRow {
    const char* name;
    std::vector<int> clicks; // header sections, in turn
    Order shown;
    // The column reported after the last click, or -1 when that click brought back the list order.
    int indicatorColumn;
};

// Descending Subject is ascending read backwards, but Date is not: {1, 2, 0, 3, 4} becomes {0, 2,
// 1, 3, 4}, where only the three readable dates turn round and rows 3 and 4 stay at the end.
const ClickRow kClickRows[] = {
    // Punctuation sorts before letters, and an empty From before any.
    {"SubjectAscending", {0}, {4, 1, 0, 3, 2}, 0},
    {"SubjectDescending", {0, 0}, {2, 3, 0, 1, 4}, 0},
    {"SubjectThirdClickIsListOrder", {0, 0, 0}, kListOrder, -1},
    {"FromAscending", {1}, {4, 2, 3, 0, 1}, 1},
    {"FromDescending", {1, 1}, {1, 0, 3, 2, 4}, 1},
    {"FromThirdClickIsListOrder", {1, 1, 1}, kListOrder, -1},
    // Unread dates (and the unfetched row's empty one) last in both orders.
    {"DateAscendingByMeaning", {2}, {1, 2, 0, 3, 4}, 2},
    {"DateDescendingByMeaning", {2, 2}, {0, 2, 1, 3, 4}, 2},
    {"DateThirdClickIsListOrder", {2, 2, 2}, kListOrder, -1},
    {"AnotherColumnStartsAscending", {2, 2, 0}, {4, 1, 0, 3, 2}, 0},
    {"FourthClickStartsAgain", {2, 2, 2, 2}, {1, 2, 0, 3, 4}, 2},
};

class SortCycleTest : public ListSortFilterTest, public ::testing::WithParamInterface<ClickRow> {};

TEST_P(SortCycleTest, ShowsTheRowsInTheClickedOrder)
{
    // Created after the fixture has filled the model, so it counts only the signals from the
    // clicks.
    QSignalSpy shown(&proxy_, &TListSortFilter::SortShown);
    for (const int column : GetParam().clicks)
        proxy_.HeaderClicked(column);
    EXPECT_EQ(Shown(), GetParam().shown);
    // One signal is expected for each click, including the third, which turns the sort off.
    ASSERT_EQ(shown.size(), static_cast<qsizetype>(GetParam().clicks.size()));
    EXPECT_EQ(shown.last().at(0).toInt(), GetParam().indicatorColumn);
    EXPECT_EQ(proxy_.sortColumn(), GetParam().indicatorColumn);
}

// The names become part of the test names, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(ListSortFilter, SortCycleTest, ::testing::ValuesIn(kClickRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the find text -----------------------------------------------------------------

struct FindRow {
    const char* name;
    const char* text; // UTF-8
    Order shown;
};

const FindRow kFindRows[] = {
    {"EmptyKeepsEveryRow", "", kListOrder},
    {"HalfWidthKatakanaFindsFullWidth", "ｶﾀｶﾅ", {2}},
    {"FullWidthLatinFindsAscii", "ＡＬＰＨ", {1}},
    {"CaseIsIgnored", "aLpHa", {1}},
    {"FromIsSearched", "BOB@", {3}},
    {"DecodedFromIsSearched", "örjan", {0}},
    {"BothColumnsAndSeveralRows", "example.com", {0, 1, 2, 3}},
    {"DateIsNotSearched", "2023", {}},
    {"NothingMatches", "no such text", {}},
};

class FindTextTest : public ListSortFilterTest, public ::testing::WithParamInterface<FindRow> {};

TEST_P(FindTextTest, KeepsTheRowsWhoseSubjectOrFromContainsIt)
{
    proxy_.SetFindText(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(Shown(), GetParam().shown);
    // With no sort clicked, the find text alone decides this: true for a text that matches
    // nothing, false for the empty one.
    EXPECT_EQ(proxy_.Rearranges(), *GetParam().text != '\0');
}

INSTANTIATE_TEST_SUITE_P(ListSortFilter, FindTextTest, ::testing::ValuesIn(kFindRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListSortFilterTest, FilteredRowsKeepTheSort)
{
    proxy_.HeaderClicked(TListSortFilter::kDate);
    // The second click makes it descending: {0, 2, 1, 3, 4}. The find text then takes out only row
    // 4, and clearing it puts that row back at the end.
    proxy_.HeaderClicked(TListSortFilter::kDate);
    proxy_.SetFindText("EXAMPLE");
    EXPECT_EQ(Shown(), (Order{0, 2, 1, 3}));
    proxy_.SetFindText({});
    EXPECT_EQ(Shown(), (Order{0, 2, 1, 3, 4}));
}

// ---- rows that change, resets --------------------------------------------------------

TEST_F(ListSortFilterTest, ChangedRowTakesItsNewPlace)
{
    proxy_.HeaderClicked(TListSortFilter::kSubject);
    ASSERT_EQ(Shown(), (Order{4, 1, 0, 3, 2}));
    // "aardvark" goes after row 4, whose text starts with "*", and before row 1's "Alpha", so row
    // 3 moves from fourth place to second with no further header click.
    SetSubject(3, "aardvark"); // was "Gamma"
    EXPECT_EQ(Shown(), (Order{4, 3, 1, 0, 2}));
}

TEST_F(ListSortFilterTest, ChangedRowIsMatchedAgain)
{
    proxy_.SetFindText("aardvark");
    ASSERT_EQ(Shown(), Order{});
    // The find text is set only once; the row has to appear and disappear through RowChanged
    // alone.
    SetSubject(4, "Aardvark"); // its header has come
    EXPECT_EQ(Shown(), Order{4});
    SetSubject(4, "Zebra");
    EXPECT_EQ(Shown(), Order{});
}

TEST_F(ListSortFilterTest, ResetBringsBackTheListOrderAndKeepsTheFindText)
{
    proxy_.HeaderClicked(TListSortFilter::kFrom);
    proxy_.SetFindText("example");
    // Created after the header click, so the single signal expected below is the one from the
    // reset.
    QSignalSpy shown(&proxy_, &TListSortFilter::SortShown);
    model_.SetRowCount(0);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().at(0).toInt(), -1);
    // Swapped while the model has no rows, so no row on show changes its item unannounced.
    std::swap(items_[0], items_[3]); // a new list, another order
    model_.SetRowCount(kSortRowCount);
    EXPECT_EQ(proxy_.sortColumn(), -1);
    // Row 4 is still missing because "example" is still applied, while the other rows are back in
    // list order.
    EXPECT_EQ(Shown(), (Order{0, 1, 2, 3}));
    EXPECT_EQ(proxy_.index(0, 0).data().toString(), "Gamma");
}

TEST_F(ListSortFilterTest, PassesTheModelTesterThroughSortsFindsChangesAndResets)
{
    uitest::ModelTesterLog log;
    QAbstractItemModelTester tester(&proxy_, QAbstractItemModelTester::FailureReportingMode::Warning);
    // Three clicks take each column through its full cycle, so the next column starts from the
    // list order.
    for (int column = 0; column < 3; ++column)
        for (int click = 0; click < 3; ++click)
            proxy_.HeaderClicked(column);
    // Leaves a sort and a find text both active, so the changes below may move a row as well as
    // add or remove it: row 4 gains an "a", and row 0 loses its own.
    proxy_.HeaderClicked(TListSortFilter::kDate);
    proxy_.SetFindText("a");
    SetSubject(4, "a new one");
    SetSubject(0, "zzz");
    model_.SetRowCount(0);
    // A click while the list is empty must be harmless too.
    proxy_.HeaderClicked(TListSortFilter::kSubject);
    model_.SetRowCount(10000); // more rows than items: those rows read "(error)"
    proxy_.SetFindText({});
    // The last of the 10000 rows, with no item behind it.
    model_.RowChanged(9999);
    EXPECT_EQ(log.Take(), QStringList{});
}

TEST(ListSortFilterFold, FoldsWidthAndCase)
{
    // Half-width kana write the voiced mark as a character of its own, so folding must also join
    // it to its letter: five characters become three.
    EXPECT_EQ(TListSortFilter::Folded(QString::fromUtf8("ｶﾞｲﾄﾞ")), QString::fromUtf8("ガイド"));
    EXPECT_EQ(TListSortFilter::Folded(QString::fromUtf8("ＡＢＣ")), "abc");
    // Folding, not lower-casing: the final sigma matches the capital.
    EXPECT_EQ(TListSortFilter::Folded(QString::fromUtf8("ΟΔΟΣ")), TListSortFilter::Folded(QString::fromUtf8("οδος")));
}

} // namespace
