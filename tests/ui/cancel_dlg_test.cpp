// The progress dialog and the two feedback routines: the dialog's result
// rules, ShowError's prefix and the run's result, ShowStatus, plain-text boxes.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <functional>

#include "form_fixture.h"
#include "modal_helpers.h"

namespace {

using uitest::BoxSeen;
using uitest::FormTest;

// Runs `work` inside the dialog's modal show, as the Update command does.
int ShowModalRunning(TCancelDlg& dlg, std::function<void()> work)
{
    // Queued, so the work waits until the event loop inside ShowModal picks it up. A direct call
    // would run before the dialog is up, and a result set then would be lost, as a modal show
    // starts from zero. The work has to set a result or cancel, or ShowModal keeps waiting.
    QMetaObject::invokeMethod(&dlg, std::move(work), Qt::QueuedConnection);
    return dlg.ShowModal();
}

TEST_F(FormTest, DialogAsLaidOut)
{
    EXPECT_EQ(dlg().objectName(), "CancelDlg");
    EXPECT_EQ(dlg().windowTitle(), "Processing...");
    // Minimum and maximum are equal, which fixes the dialog's size.
    EXPECT_EQ(dlg().minimumSize(), QSize(238, 87));
    EXPECT_EQ(dlg().maximumSize(), QSize(238, 87));
    QLabel* label = dlg().CommentLabel();
    EXPECT_EQ(label->objectName(), "CommentLabel");
    EXPECT_EQ(label->geometry(), QRect(0, 0, 238, 41));
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->text(), "CommentLabel");
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    auto* button = dlg().findChild<QPushButton*>("CancelBtn");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->geometry(), QRect(77, 53, 81, 27));
    EXPECT_EQ(button->text(), "&Cancel");
    EXPECT_EQ(button->accessibleDescription(), "CancelBtn");
    EXPECT_EQ(label->accessibleDescription(), "CommentLabel");
    EXPECT_FALSE(dlg().isVisible());
}

TEST_F(FormTest, ModalShowDisablesTheOtherWindows)
{
    ShowForm();
    bool blocked = false;
    bool centred = false;
    ShowModalRunning(dlg(), [&] {
        // Checks the same fact on three levels: the widget Qt treats as modal, the dialog's own
        // modality, and the native window that blocks the others.
        blocked = QApplication::activeModalWidget() == &dlg() && dlg().windowModality() == Qt::ApplicationModal
                  && QGuiApplication::modalWindow() == dlg().windowHandle();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // manhattanLength adds the horizontal and vertical distance, so a frame off by 2 and 2
        // pixels passes and one off by 3 and 2 does not. The slack allows for rounding and the
        // window frame.
        centred = (dlg().frameGeometry().center() - screen.center()).manhattanLength() <= 4;
        if (!centred)
            ADD_FAILURE() << "frame " << dlg().frameGeometry().x() << "," << dlg().frameGeometry().y() << " "
                          << dlg().frameGeometry().width() << "x" << dlg().frameGeometry().height() << " screen "
                          << screen.width() << "x" << screen.height();
        // Ends the modal loop; without a result the show would not return.
        dlg().SetModalResult(1);
    });
    EXPECT_TRUE(blocked);
    EXPECT_TRUE(centred);
}

// ---- the ways to cancel --------------------------------------------------------

struct CancelWay {
    const char* name;
    std::function<void(TCancelDlg&)> act;
};

// Each row acts on the dialog from inside its modal loop and has to end that loop by itself, since
// the test sets no result of its own.
const CancelWay kCancelWays[] = {
    {"CancelButton", [](TCancelDlg& d) { d.findChild<QPushButton*>("CancelBtn")->click(); }},
    {"EscapeKey", [](TCancelDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    {"CloseBox", [](TCancelDlg& d) { d.close(); }},
    {"AltC",
     [](TCancelDlg& d) {
         // Qt matches a button's Alt shortcut only in the active window, so the key has to wait
         // until the dialog is active.
         d.activateWindow();
         EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
         QTest::keyClick(&d, Qt::Key_C, Qt::AltModifier);
     }},
};

class CancelWayTest : public FormTest, public ::testing::WithParamInterface<CancelWay> {};

TEST_P(CancelWayTest, GivesResultTwoThatStaysAfterClosing)
{
    const int result = ShowModalRunning(dlg(), [this] { GetParam().act(dlg()); });
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(dlg().isVisible());
    // Read after the dialog has closed: the result is still there for code that asks later, not
    // just in ShowModal's return value.
    EXPECT_EQ(dlg().ModalResult(), 2);
}

// The row's name becomes the last part of the test's name, so names have to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Dialog, CancelWayTest, ::testing::ValuesIn(kCancelWays),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the result rules ----------------------------------------------------------

// The run is on a thread of its own: Cancel closes the dialog at once and
// tells the run to stop through the handler it set.
TEST_F(FormTest, CancelClosesTheDialogAtOnceAndStopsTheRun)
{
    int stops = 0;
    dlg().SetCancelHandler([&] { ++stops; });
    const int result = ShowModalRunning(dlg(), [&] { dlg().findChild<QPushButton*>("CancelBtn")->click(); });
    // The handler refers to the local counter, and the dialog outlives this test body, so the
    // handler is taken off before the counter goes.
    dlg().SetCancelHandler({});
    EXPECT_EQ(result, 2);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(dlg().isVisible());
}

TEST_F(FormTest, EveryModalShowStartsFromZero)
{
    EXPECT_EQ(ShowModalRunning(dlg(), [this] { dlg().SetModalResult(3); }), 3);
    EXPECT_EQ(dlg().ModalResult(), 3); // kept while hidden
    // Starts at a value no result here has, so a work item that never ran can't pass for a zero.
    int atStart = -1;
    EXPECT_EQ(ShowModalRunning(dlg(),
                               [&] {
                                   // Read and set through the window this time: it shares its
                                   // result with the dialog, so setting 1 here ends the dialog's
                                   // loop. The 3 left by the first show must already be gone.
                                   atStart = form().ModalResult();
                                   form().SetModalResult(1);
                               }),
              1);
    EXPECT_EQ(atStart, 0);
}

TEST_F(FormTest, WorkCanRunOnAfterAResultIsSetBackToZero)
{
    int passes = 0;
    const int result = ShowModalRunning(dlg(), [&] {
        // Both calls happen within one event, before the modal loop gets control back, so the loop
        // finds 0 and goes on. Were the 2 acted on at once, ShowModal would return without the
        // second piece of work and passes would stay 0.
        dlg().SetModalResult(2);
        dlg().SetModalResult(0);
        // The loop must go on; finish from a second piece of posted work.
        QMetaObject::invokeMethod(
            &dlg(), [&] { ++passes; dlg().SetModalResult(1); }, Qt::QueuedConnection);
    });
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(result, 1);
}

// ---- ShowError -------------------------------------------------------------------

struct ShowErrorRow {
    const char* name;
    int resultBefore;
    int code;
    const char* expectedText;
    int expectedResult;
};

// Code 2 gets the prefix "Cancel: " and the other codes "ERROR: ". Code 0 does not overwrite: with
// 2 set beforehand, the run still ends with 2.
const ShowErrorRow kShowErrorRows[] = {
    {"CodeZeroKeepsAnEarlierStop", 2, 0, "ERROR: UIDL", 2},
    {"CodeTwoCancels", 0, 2, "Cancel: UIDL", 2},
    {"CodeThreeAborts", 0, 3, "ERROR: UIDL", 3},
    {"OtherCodeUsesErrorPrefix", 0, 7, "ERROR: UIDL", 7},
};

class ShowErrorTest : public FormTest, public ::testing::WithParamInterface<ShowErrorRow> {};

// A list update's report, from its own thread: the box with the prefix, and
// the code as the run's result, which the dialog shows when the run ends.
TEST_P(ShowErrorTest, PrefixesTheTextAndHandsTheCodeToTheRun)
{
    const ShowErrorRow& row = GetParam();
    // Fills just the first slot, the plain update, because this test starts no other run.
    form().SetMailRunsForTest({[&row](mail::SessionUi& ui, mail::TViewItems&, mail::RunControl& run) {
                                   // Stands for a stop that came before the error; with code 0 it
                                   // has to survive the ShowError call.
                                   run.SetResult(row.resultBefore);
                                   ui.ShowError("UIDL", row.code);
                                   return false;
                               },
                               nullptr, nullptr, nullptr});
    BoxSeen box;
    // Prepared before the click, since the box holds up its caller until it is answered.
    uitest::AnswerNextBox(box);
    // Takes the closing message that the Update command shows for results 2 and 3, which would
    // otherwise wait for an answer. The progress dialog is passed in to be left out of the record.
    uitest::ModalRecorder finalBox(&dlg());
    form().Button_UpdateClick();
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.text, QString::fromUtf8(row.expectedText));
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.title, QGuiApplication::applicationDisplayName());
    EXPECT_EQ(dlg().ModalResult(), row.expectedResult);
}

INSTANTIATE_TEST_SUITE_P(Feedback, ShowErrorTest, ::testing::ValuesIn(kShowErrorRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The window's own ShowError only shows the box: results belong to runs.
TEST_F(FormTest, WindowsShowErrorLeavesTheDialogsResult)
{
    // Set to 1, which differs from the code 3 passed below, so a code that leaked into the dialog
    // would show.
    dlg().SetModalResult(1);
    BoxSeen box;
    uitest::AnswerNextBox(box);
    form().ShowError("UIDL", 3);
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(dlg().ModalResult(), 1);
}

// ---- ShowStatus ------------------------------------------------------------------

TEST_F(FormTest, ShowStatusWritesBothPlaces)
{
    form().ShowStatus("メールの識別コードリストを取得 (UIDL)");
    const QString expected = QString::fromUtf8("メールの識別コードリストを取得 (UIDL)");
    EXPECT_EQ(dlg().CommentLabel()->text(), expected);
    EXPECT_EQ(Get<QStatusBar>("StatusBar1").currentMessage(), expected);

    // Follows a real message on purpose: an empty text has to clear both places, not leave the old
    // text standing.
    form().ShowStatus("");
    EXPECT_TRUE(dlg().CommentLabel()->text().isEmpty());
    EXPECT_TRUE(Get<QStatusBar>("StatusBar1").currentMessage().isEmpty());
}

TEST_F(FormTest, ShowStatusShowsMarkupAsTyped)
{
    form().ShowStatus("<b>TOP</b> 1(2)");
    // A QLabel left on automatic format would take this text for rich text and hide the tags.
    EXPECT_EQ(dlg().CommentLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(Get<QStatusBar>("StatusBar1").currentMessage(), "<b>TOP</b> 1(2)");
}

// ---- every box shows plain text --------------------------------------------------

struct BoxRow {
    const char* name;
    std::function<void(TForm1&)> show;
    const char* expectedText;
    QMessageBox::Icon icon;
};

// The three boxes differ in icon, and ShowError alone adds a prefix; the same markup goes through
// each, so a box that rendered it would stand out.
const BoxRow kBoxRows[] = {
    {"ShowError", [](TForm1& f) { f.ShowError("<b>x</b>", 3); }, "ERROR: <b>x</b>", QMessageBox::NoIcon},
    {"ShowApplicationError", [](TForm1& f) { f.ShowApplicationError("<b>x</b>"); }, "<b>x</b>",
     QMessageBox::Critical},
    {"AskYesNo", [](TForm1& f) { f.AskYesNo("<b>x</b>", "c"); }, "<b>x</b>", QMessageBox::Question},
};

class PlainBoxTest : public FormTest, public ::testing::WithParamInterface<BoxRow> {};

TEST_P(PlainBoxTest, ShowsMarkupLiterally)
{
    BoxSeen box;
    // The boxes have different buttons, Ok for ShowError but Yes and No for AskYesNo, so no
    // particular one is asked for.
    uitest::AnswerNextBox(box, QMessageBox::NoButton);
    GetParam().show(form());
    // Stops here if no box came up, because the other fields would then say nothing about it.
    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.labelFormat, Qt::PlainText);
    EXPECT_EQ(box.labelText, QString::fromUtf8(GetParam().expectedText));
    EXPECT_EQ(box.icon, GetParam().icon);
}

INSTANTIATE_TEST_SUITE_P(Feedback, PlainBoxTest, ::testing::ValuesIn(kBoxRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
