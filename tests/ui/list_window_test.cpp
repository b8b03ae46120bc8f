// Sorting, finding and new rows in the window: header clicks and their sort
// indicator, the selected row's item after sorting and finding, the find bar
// (Ctrl+F, width- and case-blind matches, Esc), bold new rows and the count of
// new messages, and a new Update List; every list filled by a real Update
// List from a scripted server. The window's initial look and tab order are
// form_layout_test's.

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <vector>

#include "form_fixture.h"
#include "mail/row_texts.h"
#include "modal_helpers.h"
#include "sort_rows.h"
#include "ui/find_bar.h"

namespace {

using uitest::kSortRowCount;
using uitest::kSortRows;
using uitest::TopAnswer;

// The mailbox of kSortRows. The server lists it last entry first, so that the
// list's rows are kSortRows' in order; the last row's "TOP" is refused, so
// it stays unfetched as kSortRows has it (the run ends with "ERROR: 5").
uitest::Listing SortListing()
{
    uitest::Listing listing;
    for (int r = kSortRowCount - 1; r >= 0; --r)
        listing.emplace_back(kSortRows[r].uidl, kSortRows[r].header != nullptr ? TopAnswer(kSortRows[r].header)
                                                                                : std::string("-ERR no such message\r\n"));
    return listing;
}

class ListWindowTest : public uitest::FormTest {
protected:
    // Fills the list; `More` is what the same server plays on the next connections.
    void SetUp() override
    {
        Serve(uitest::LoggedIn().Append(uitest::ListingAfterLogin(SortListing())).Append(More()));
        ASSERT_TRUE(StartUpdate());
        EndOfAnUpdateWithoutTheLastHeader();
    }
    virtual testsupport::Script More() { return {}; }

    // The boxes of a run whose "TOP 5 0" was refused, and its end.
    void EndOfAnUpdateWithoutTheLastHeader()
    {
        const QString refused = uitest::CloseNextBox().text;
        EXPECT_TRUE(refused.startsWith(QStringLiteral("ERROR: 5\n"))) << refused.toStdString();
        EXPECT_EQ(uitest::CloseNextBox().text, QString::fromUtf8("Abortされました"));
        ASSERT_TRUE(WaitForCommandEnd());
    }

    QTreeView& List() { return Get<QTreeView>("ListView1"); }
    QHeaderView& Header() { return *List().header(); }
    TFindBar& FindBar() { return Get<TFindBar>("FindBar"); }

    // A real click in the middle of the column's header section.
    void ClickHeader(int column)
    {
        QHeaderView& header = Header();
        // The position is relative to the header's viewport, which is also the widget that gets
        // the click, so a header scrolled sideways is still hit in the right section.
        const QPoint middle(header.sectionViewportPosition(column) + header.sectionSize(column) / 2,
                            header.height() / 2);
        QTest::mouseClick(header.viewport(), Qt::LeftButton, Qt::NoModifier, middle);
    }

    // The Subject cells from the top of the list down.
    QStringList ShownSubjects()
    {
        QStringList subjects;
        // This is the model the view shows, after sorting and filtering, so its row 0 is the top
        // row on screen.
        const QAbstractItemModel& model = *List().model();
        for (int r = 0; r < model.rowCount(); ++r)
            subjects << model.index(r, 0).data().toString();
        return subjects;
    }

    // The counterpart of ShownSubjects: turns list rows into the subjects they must show, in the
    // given order.
    static QStringList Subjects(const std::vector<int>& listRows)
    {
        QStringList subjects;
        for (const int row : listRows)
            subjects << QString::fromUtf8(uitest::kSortRowSubjects[row]);
        return subjects;
    }

    // Ctrl+F, then `text` typed as an input method commits it (QTest types ASCII only).
    void Find(const char* text)
    {
        QTest::keyClick(&List(), Qt::Key_F, Qt::ControlModifier);
        // The event goes straight to the edit and is handled before sendEvent returns, so the list
        // can be checked at once. An empty text just opens the bar.
        QInputMethodEvent typed;
        typed.setCommitString(QString::fromUtf8(text));
        QApplication::sendEvent(FindBar().Edit(), &typed);
    }

    void SelectShownRow(int row)
    {
        // Takes a shown row. The index must come from the view's own model, since a view does not
        // accept the index of another one.
        List().setCurrentIndex(List().model()->index(row, 0));
        List().setFocus();
    }
};

// ---- header clicks ----------------------------------------------------------------

struct HeaderRow {
    const char* name;
    int column;
    std::vector<int> ascending; // list rows, top down
    std::vector<int> descending;
};

// As with the proxy alone, the descending Date order is not the ascending one reversed: rows 3 and
// 4 stay last in both.
const HeaderRow kHeaderRows[] = {
    {"Subject", 0, {4, 1, 0, 3, 2}, {2, 3, 0, 1, 4}},
    {"From", 1, {4, 2, 3, 0, 1}, {1, 0, 3, 2, 4}},
    {"DateByItsMeaningAndZone", 2, {1, 2, 0, 3, 4}, {0, 2, 1, 3, 4}},
};

class HeaderClickTest : public ListWindowTest, public ::testing::WithParamInterface<HeaderRow> {};

TEST_P(HeaderClickTest, CyclesAscendingDescendingAndListOrder)
{
    // The header sections need their final sizes before a click can be aimed at them.
    ShowForm();
    const HeaderRow& row = GetParam();
    const QStringList listOrder = Subjects({0, 1, 2, 3, 4});
    // Checked first, so that the orders below can only come from the clicks.
    ASSERT_EQ(ShownSubjects(), listOrder);

    ClickHeader(row.column);
    EXPECT_EQ(ShownSubjects(), Subjects(row.ascending));
    EXPECT_EQ(Header().sortIndicatorSection(), row.column);
    EXPECT_EQ(Header().sortIndicatorOrder(), Qt::AscendingOrder);

    ClickHeader(row.column);
    EXPECT_EQ(ShownSubjects(), Subjects(row.descending));
    EXPECT_EQ(Header().sortIndicatorSection(), row.column);
    EXPECT_EQ(Header().sortIndicatorOrder(), Qt::DescendingOrder);

    ClickHeader(row.column);
    EXPECT_EQ(ShownSubjects(), listOrder);
    // Qt uses -1 for a header whose indicator is on no section.
    EXPECT_EQ(Header().sortIndicatorSection(), -1);
}

INSTANTIATE_TEST_SUITE_P(ListWindow, HeaderClickTest, ::testing::ValuesIn(kHeaderRows),
                         [](const auto& info) { return std::string(info.param.name); });

class SecondUpdateTest : public ListWindowTest {
protected:
    testsupport::Script More() override
    {
        // The cached headers come back from the cache: only the last is asked for.
        return std::move(uitest::LoggedIn()
                             .C("UIDL").Send(uitest::UidlAnswer(SortListing()))
                             .C("LIST").Send("+OK\r\n5 100\r\n4 100\r\n3 100\r\n2 100\r\n1 100\r\n.\r\n")
                             .C("TOP 5 0").S("-ERR no such message")
                             .C("QUIT").S("+OK").Close());
    }
};

TEST_F(SecondUpdateTest, UpdateListBringsBackTheListOrder)
{
    ShowForm();
    ClickHeader(0);
    ASSERT_NE(ShownSubjects(), Subjects({0, 1, 2, 3, 4}));
    ASSERT_TRUE(StartUpdate());
    EndOfAnUpdateWithoutTheLastHeader();
    Server().ExpectComplete();
    EXPECT_EQ(ShownSubjects(), Subjects({0, 1, 2, 3, 4}));
    EXPECT_EQ(Header().sortIndicatorSection(), -1);
}

// ---- the selected row's item ------------------------------------------------------

struct RetrieveRow {
    const char* name;
    std::vector<int> clicks;
    const char* find; // nullptr: no find bar
    int shownRow;
    // Differs from shownRow as soon as a sort or a find text is in force.
    int listRow; // the item that must be retrieved
};

// In "SortedAndFound" two clicks on From give {1, 0, 3, 2, 4}, and "EXAMPLE" takes out row 4;
// shown row 0 is then list row 1. In "SortedByDateDescending" the order is {0, 2, 1, 3, 4}, so
// shown row 1 is list row 2.
const RetrieveRow kRetrieveRows[] = {
    {"ListOrder", {}, nullptr, 1, 1},
    {"SortedBySubject", {0}, nullptr, 0, 4},
    {"SortedByDateDescending", {2, 2}, nullptr, 1, 2},
    {"Found", {}, "ｂｏｂ", 0, 3},
    {"SortedAndFound", {1, 1}, "EXAMPLE", 0, 1},
};

// The server checks which message is retrieved: "Retr n" of the row's item.
class RetrieveAfterSortTest : public ListWindowTest, public ::testing::WithParamInterface<RetrieveRow> {
protected:
    testsupport::Script More() override
    {
        return std::move(uitest::LoggedIn()
                             .Append(uitest::RetrievalAfterLogin(SortListing(), kSortRows[GetParam().listRow].uidl,
                                                                 "+OK\r\nSubject: x\r\n\r\nbody\r\n.\r\n"))
                             .C("QUIT").S("+OK").Close());
    }
};

TEST_P(RetrieveAfterSortTest, EnterRetrievesTheItemTheRowShows)
{
    ShowForm();
    for (const int column : GetParam().clicks)
        ClickHeader(column);
    if (GetParam().find != nullptr)
        Find(GetParam().find);
    SelectShownRow(GetParam().shownRow);
    QTest::keyClick(&List(), Qt::Key_Return);
    ASSERT_TRUE(AnswerPassword());
    uitest::OnModal<QFileDialog>([](QFileDialog& save) { save.reject(); }, {}, 20000);
    ASSERT_TRUE(WaitForCommandEnd());
    Server().ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(ListWindow, RetrieveAfterSortTest, ::testing::ValuesIn(kRetrieveRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListWindowTest, HeaderBoxShowsTheSortedRowsHeader)
{
    ShowForm();
    ClickHeader(2); // Date ascending: "Alpha" first
    SelectShownRow(0);
    QTest::keyClick(&List(), Qt::Key_Return, Qt::ShiftModifier);
    const QString text = uitest::CloseNextBox().text;
    EXPECT_TRUE(text.contains("Subject: Alpha")) << text.toStdString();
    EXPECT_FALSE(form().CommandRunning());
}

// ---- the find bar -------------------------------------------------------------------

TEST_F(ListWindowTest, FindBarIsHiddenUntilCtrlF)
{
    ShowForm();
    EXPECT_FALSE(FindBar().isVisible());
    EXPECT_EQ(Header().sortIndicatorSection(), -1);
    // The focus is put outside the list to show that the shortcut does not depend on it.
    Get<QWidget>("LabeledEdit_UserID").setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(FindBar().isVisible());
    EXPECT_EQ(QApplication::focusWidget(), FindBar().Edit());
    // Below the list, which gives it the room.
    EXPECT_EQ(FindBar().geometry().top(), List().geometry().bottom() + 1);
    // QRect::bottom() is the last line inside the rectangle: top 10 and height 20 give 29, and the
    // next widget starts at 30. Hence the + 1, which allows neither a gap nor an overlap.
    EXPECT_EQ(FindBar().geometry().bottom() + 1, Get<QWidget>("Panel1").geometry().top());
}

struct FindBarRow {
    const char* name;
    const char* typed;
    QStringList shown;
};

// "ZED" is not part of the Subject "Alpha"; that row is found by its From.
const FindBarRow kFindBarRows[] = {
    {"HalfWidthKatakana", "ｶﾀｶﾅ", {QString::fromUtf8("カタカナ便り")}},
    {"FullWidthLatin", "ＧＡＭ", {"Gamma"}},
    {"UpperCaseFrom", "ZED", {"Alpha"}},
};

class FindBarTest : public ListWindowTest, public ::testing::WithParamInterface<FindBarRow> {};

TEST_P(FindBarTest, KeepsTheMatchingRowsUntilEsc)
{
    ShowForm();
    Find(GetParam().typed);
    EXPECT_EQ(ShownSubjects(), GetParam().shown);
    QTest::keyClick(FindBar().Edit(), Qt::Key_Escape);
    EXPECT_FALSE(FindBar().isVisible());
    // Hiding the bar is not enough. A text left in it would keep rows out of the list with nothing
    // on screen to tell why.
    EXPECT_TRUE(FindBar().Edit()->text().isEmpty());
    EXPECT_EQ(ShownSubjects(), Subjects({0, 1, 2, 3, 4}));
    EXPECT_EQ(QApplication::focusWidget(), &List());
}

INSTANTIATE_TEST_SUITE_P(ListWindow, FindBarTest, ::testing::ValuesIn(kFindBarRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListWindowTest, CloseButtonClosesTheFindBarToo)
{
    ShowForm();
    Find("alpha");
    // The filter must have worked, or the full count below would prove nothing.
    ASSERT_EQ(ShownSubjects().size(), 1);
    FindBar().CloseButton()->click();
    EXPECT_FALSE(FindBar().isVisible());
    EXPECT_EQ(ShownSubjects().size(), kSortRowCount);
}

TEST_F(ListWindowTest, ShownFindBarComesAfterTheListInTheTabOrder)
{
    ShowForm();
    form().activateWindow();
    // Activation takes effect only some time after the request, and Tab moves the focus only in an
    // active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    List().setFocus();
    QTest::keyClick(&List(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "Button_Update") << "hidden: not in the tab order";

    // Opens the bar with an empty text, so that no row is filtered out.
    Find("");
    List().setFocus();
    QStringList visited;
    for (int i = 0; i < 3; ++i) {
        // Each Tab goes to the widget that has the focus at that moment, so the loop walks along
        // the chain.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, (QStringList{"FindBar_Edit", "FindBar_Close", "Button_Update"}));
}

TEST_F(ListWindowTest, FindBarWidgetsDescribeThemselvesByTheirNames)
{
    for (const char* name : {"FindBar", "FindBar_Edit", "FindBar_Close"})
        EXPECT_EQ(Get<QWidget>(name).accessibleDescription(), QString::fromLatin1(name));
}

// ---- what is new -------------------------------------------------------------------

// Every row of a first update is new, the unfetched one too.
TEST_F(ListWindowTest, NewRowsAreBoldWhereverTheyAreShownAndCounted)
{
    ShowForm();
    ClickHeader(0); // Subject ascending: list rows 4, 1, 0, 3, 2
    const QAbstractItemModel& model = *List().model();
    std::vector<bool> bold;
    for (int r = 0; r < model.rowCount(); ++r)
        bold.push_back(qvariant_cast<QFont>(model.index(r, 2).data(Qt::FontRole)).bold());
    EXPECT_EQ(bold, (std::vector<bool>{true, true, true, true, true}));

    form().ShowNewCount();
    EXPECT_EQ(Get<QStatusBar>("StatusBar1").currentMessage(), QString::fromUtf8("新着 5 件"));
}

// A second update of the same mailbox, less the unfetched message, finds
// every header in the cache: nothing is new, and its good end says so.
class NothingNewTest : public ListWindowTest {
protected:
    testsupport::Script More() override
    {
        uitest::Listing cached = SortListing();
        cached.erase(cached.begin()); // "5 uid-e"
        return std::move(uitest::LoggedIn()
                             .C("UIDL").Send(uitest::UidlAnswer(cached))
                             .C("LIST").Send("+OK\r\n4 100\r\n3 100\r\n2 100\r\n1 100\r\n.\r\n")
                             .C("QUIT").S("+OK").Close());
    }
};

TEST_F(NothingNewTest, NoNewRowsAreCountedAsNone)
{
    ASSERT_TRUE(StartUpdate());
    ASSERT_TRUE(WaitForCommandEnd());
    Server().ExpectComplete();
    EXPECT_EQ(Get<QStatusBar>("StatusBar1").currentMessage(), QString::fromUtf8("新着 0 件"));
    ASSERT_EQ(List().model()->rowCount(), kSortRowCount - 1);
    EXPECT_FALSE(qvariant_cast<QFont>(List().model()->index(0, 0).data(Qt::FontRole)).bold());
}

} // namespace
