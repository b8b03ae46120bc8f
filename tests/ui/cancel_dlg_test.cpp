// The progress dialog through real Update List runs against scripted
// servers: its look, its modal show, the ways to cancel a run that waits on
// a silent server, its result after a run, the failure boxes' prefixes and
// the statuses it shows.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QMessageBox>
#include "ui/password_dlg.h"
#include <functional>

#include "form_fixture.h"
#include "modal_helpers.h"

namespace {

using uitest::BoxSeen;
using uitest::FormTest;

// A login, then a server that never answers UIDL.
testsupport::Script SilentAfterUidl()
{
    return std::move(uitest::LoggedIn().C("UIDL").Silence());
}

class DialogTest : public FormTest {
protected:
    // Update List against a server that goes silent: the dialog shows.
    void StartSilentUpdate()
    {
        Serve(SilentAfterUidl());
        ASSERT_TRUE(StartUpdate());
        ASSERT_TRUE(uitest::WaitUntil([this] {
            const std::vector<std::string> sent = Server().ClientLines();
            return dlg().isVisible() && !sent.empty() && sent.back() == "UIDL";
        })) << "the run never came to wait on the silent server";
    }
    // What the person sees at the run's end: the dialog gone, the final box,
    // Update List enabled again.
    void ExpectCancelledEnd()
    {
        EXPECT_EQ(uitest::CloseNextBox().text, QString::fromUtf8("キャンセルされました"));
        ASSERT_TRUE(WaitForCommandEnd(5000)) << "a Cancel ends the run at once";
        EXPECT_FALSE(dlg().isVisible());
        EXPECT_EQ(dlg().ModalResult(), 2);
        EXPECT_TRUE(Get<QPushButton>("Button_Update").isEnabled());
        Server().ExpectComplete();
    }
};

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

TEST_F(DialogTest, ModalShowDisablesTheOtherWindows)
{
    ShowForm();
    StartSilentUpdate();
    EXPECT_EQ(QApplication::activeModalWidget(), &dlg());
    EXPECT_EQ(dlg().windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QGuiApplication::modalWindow(), dlg().windowHandle());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((dlg().frameGeometry().center() - screen.center()).manhattanLength(), 4);
    dlg().findChild<QPushButton*>("CancelBtn")->click();
    ExpectCancelledEnd();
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

class CancelWayTest : public DialogTest, public ::testing::WithParamInterface<CancelWay> {};

// The run waits on a silent server: the Cancel ends it at once all the same.
TEST_P(CancelWayTest, EndsTheRunAtOnceWithResultTwo)
{
    StartSilentUpdate();
    GetParam().act(dlg());
    ExpectCancelledEnd();
}

// The row's name becomes the last part of the test's name, so names have to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Dialog, CancelWayTest, ::testing::ValuesIn(kCancelWays),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the result rules ----------------------------------------------------------

// Each run starts from 0 (seen while its prompt is open) and ends with its own.
TEST_F(DialogTest, EveryRunStartsFromZero)
{
    StartSilentUpdate();
    dlg().findChild<QPushButton*>("CancelBtn")->click();
    ExpectCancelledEnd();
    Serve(uitest::LoggedIn().Append(uitest::ListingAfterLogin({})));
    Get<QPushButton>("Button_Update").click();
    int atPrompt = -1;
    ASSERT_TRUE(uitest::OnModal<TPasswordDlg>([&](TPasswordDlg& prompt) {
        atPrompt = dlg().ModalResult();
        prompt.setTextValue(QString::fromLatin1(uitest::kPassword));
        prompt.accept();
    }));
    ASSERT_TRUE(WaitForCommandEnd());
    Server().ExpectComplete();
    EXPECT_EQ(atPrompt, 0);
    EXPECT_EQ(dlg().ModalResult(), 1);
    EXPECT_FALSE(dlg().isVisible());
}

// ---- ShowError -------------------------------------------------------------------

struct FailureRow {
    const char* name;
    std::function<testsupport::Script()> afterLogin;
    const char* firstBoxStart;
    int expectedResult;
};

const FailureRow kFailureRows[] = {
    {"RefusedUidlAborts", [] { return std::move(testsupport::Script().C("UIDL").S("-ERR <b>no</b>").C("QUIT").S("+OK").Close()); },
     "ERROR: UIDL", 3},
    {"RefusedTopAborts",
     [] {
         return std::move(testsupport::Script().C("UIDL").Send("+OK\r\n1 a\r\n.\r\n").C("LIST").Send("+OK\r\n1 9\r\n.\r\n")
                              .C("TOP 1 0").S("-ERR gone").C("QUIT").S("+OK").Close());
     },
     "ERROR: 1", 3},
};

class FailureTest : public FormTest, public ::testing::WithParamInterface<FailureRow> {};

// A failure's box, as plain text with the prefix, then "Abortされました", and
// the run's result in the dialog.
TEST_P(FailureTest, ShowsThePrefixedBoxThenTheFinalOne)
{
    Serve(uitest::LoggedIn().Append(GetParam().afterLogin()));
    ASSERT_TRUE(StartUpdate());
    const uitest::BoxShown first = uitest::CloseNextBox();
    EXPECT_TRUE(first.text.startsWith(QString::fromUtf8(GetParam().firstBoxStart))) << first.text.toStdString();
    EXPECT_EQ(first.labelFormat, Qt::PlainText);
    EXPECT_EQ(first.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(first.title, QGuiApplication::applicationDisplayName());
    EXPECT_EQ(uitest::CloseNextBox().text, QString::fromUtf8("Abortされました"));
    ASSERT_TRUE(WaitForCommandEnd());
    Server().ExpectComplete();
    EXPECT_EQ(dlg().ModalResult(), GetParam().expectedResult);
}

INSTANTIATE_TEST_SUITE_P(Feedback, FailureTest, ::testing::ValuesIn(kFailureRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A cancelled password prompt ends the run as a Cancel.
TEST_F(FormTest, CancelledPromptEndsTheRunAsCancelled)
{
    Serve(std::move(testsupport::Script().S(uitest::kGreeting).AwaitClose()));
    Get<QPushButton>("Button_Update").click();
    ASSERT_TRUE(AnswerPassword(nullptr));
    const QStringList boxes = uitest::CloseBoxesUntil(QString::fromUtf8("キャンセルされました"));
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes.last(), QString::fromUtf8("キャンセルされました"));
    ASSERT_TRUE(WaitForCommandEnd());
    EXPECT_EQ(dlg().ModalResult(), 2);
}

// ---- the statuses ------------------------------------------------------------------

// The step the run waits in is in the dialog and the status bar, as plain text.
TEST_F(DialogTest, StatusShowsInBothPlaces)
{
    StartSilentUpdate();
    const QString expected = QString::fromUtf8("メールの識別コードリストを取得 (UIDL)");
    EXPECT_TRUE(uitest::WaitUntil([&] { return dlg().CommentLabel()->text() == expected; }))
        << dlg().CommentLabel()->text().toStdString();
    EXPECT_EQ(Get<QStatusBar>("StatusBar1").currentMessage(), expected);
    EXPECT_EQ(dlg().CommentLabel()->textFormat(), Qt::PlainText);
    dlg().findChild<QPushButton*>("CancelBtn")->click();
    ExpectCancelledEnd();
}

} // namespace
