// The command handlers through the real window and real runs against scripted
// servers: the Update command and its final messages, the login mode each
// run uses, the row checks, the running-command guard, the Gmail notice, the
// popup menu, double-clicks, the list's keys, and the prompts and dialogs
// the runs ask the window for. Each test clicks or types, then waits for
// what the person would see, bounded, and answers it.

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "ui/form_settings.h"
#include "ui/message_window.h"
#include "ui/password_dlg.h"

namespace {

using testsupport::Script;
using uitest::BoxShown;
using uitest::CloseNextBox;
using uitest::FormTest;
using uitest::Listing;
using uitest::LoggedIn;
using uitest::OnModal;
using uitest::TopAnswer;

// The password prompt's label is how these tests tell the login modes apart without a connection:
// this text is expected for no selection and item 0, the next one for items 1 and 2.
const QString kPlainPrompt = QString::fromUtf8("通信にSSLは用いません");
const QString kTlsPrompt = QString::fromUtf8("OpenSSLで暗号化通信を試みます");
// A cancelled password prompt is reported in two boxes, this text first and kCancelled second.
// Cancelling from the progress dialog gives kCancelled alone.
const QString kCancelledPassword = QStringLiteral("Cancel: Password");
const QString kCancelled = QString::fromUtf8("キャンセルされました");
const QString kAborted = QString::fromUtf8("Abortされました");

// Each entry pairs a message's number and unique id with the server's answer to TOP for it. Tests
// find the rows by the subjects "a" and "b".
const Listing kTwo{{"1 uid-a", TopAnswer("Subject: a")}, {"2 uid-b", TopAnswer("Subject: b")}};

// A whole RETR answer for a message with `subject`.
std::string Message(const std::string& subject) { return "+OK\r\nSubject: " + subject + "\r\n\r\nbody\r\n.\r\n"; }

// Shared base of the command tests: it picks rows and login modes and checks how a command ended.
// Starting the scripted server is left to each test.
class CommandsTest : public FormTest {
protected:
    QTreeView& List() { return Get<QTreeView>("ListView1"); }

    // Selects the row whose first cell is `subject`.
    void SelectRow(const QString& subject)
    {
        // Rows are looked up by their text, not by position, so the tests do not depend on how the
        // list is sorted. The first match wins, hence subjects should be unique within a test.
        QAbstractItemModel* model = List().model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == subject) {
                // Replaces any earlier selection with the whole row. The current index is set as
                // well, since the key tests read the chosen row from there.
                List().selectionModel()->select(model->index(row, 0), QItemSelectionModel::ClearAndSelect
                                                                          | QItemSelectionModel::Rows);
                List().setCurrentIndex(model->index(row, 0));
                return;
            }
        // Not fatal: the test goes on with whatever was selected before, so later failures may
        // only follow from this one.
        ADD_FAILURE() << "no row " << subject.toStdString();
    }

    // `index` is the radio button's number, 0 to 2; a negative one leaves the group with nothing
    // selected.
    void ChooseProtocol(int index)
    {
        if (index >= 0) {
            Get<QRadioButton>(("RadioGroup_Protocol_Item" + std::to_string(index)).c_str()).click();
            return;
        }
        // No item selected: possible only with exclusiveness lifted for a moment.
        auto& first = Get<QRadioButton>("RadioGroup_Protocol_Item0");
        QButtonGroup* group = first.group();
        // An exclusive group does not let its checked button be unchecked, so the order matters:
        // lift the rule, clear all the buttons, restore it. Restoring it does not check a button
        // again.
        group->setExclusive(false);
        for (QAbstractButton* b : group->buttons())
            b->setChecked(false);
        group->setExclusive(true);
    }

    // Waits for the password prompt, gives its label and cancels it; the run
    // then says so in two boxes, which are closed, and ends.
    QString CancelAtThePrompt()
    {
        // Copied out inside the callback, while the prompt is sure to exist.
        QString label;
        EXPECT_TRUE(OnModal<TPasswordDlg>([&](TPasswordDlg& prompt) {
            label = prompt.labelText();
            prompt.reject();
        }));
        // EXPECT instead of ASSERT throughout, because a fatal assertion cannot be used in a
        // function that returns a value. Both boxes must be closed before the run can be waited
        // for.
        EXPECT_EQ(CloseNextBox().text, kCancelledPassword);
        EXPECT_EQ(CloseNextBox().text, kCancelled);
        EXPECT_TRUE(WaitForCommandEnd());
        return label;
    }

    // Nothing started and nothing modal opened, right after an action (a
    // command starts, and a box opens, before the action returns).
    void ExpectNothingHappened()
    {
        EXPECT_FALSE(form().CommandRunning());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
};

// ---- the Update command -------------------------------------------------------

enum class During { kAnswer, kCancelPrompt, kCancelButton };

// One run of the Update command: what the server plays, what the person does meanwhile, and the
// boxes and dialog result that must follow.
struct UpdateRow {
    const char* name;
    // Left empty for the cancelled prompt, where the server must not receive a single line.
    Script afterGreeting; // what the server says and hears after its greeting
    During during;
    std::vector<QString> boxes; // in order
    // The rows show 1 for success, 2 for a cancel and 3 for an abort; 0 is what the dialog holds
    // while the run is on.
    int result;                 // the dialog's
};

// In the refused login the server answers APOP with -ERR and the client still says QUIT. The first
// box quotes the server's line under "ERROR: APOP", kAborted comes second, and the result is 3.
const UpdateRow kUpdateRows[] = {
    {"SucceededShowsNothing",
     std::move(Script().C(uitest::kApopLine).S("+OK").Append(uitest::ListingAfterLogin({}))), During::kAnswer, {}, 1},
    {"CancelledPromptShowsCancelled", Script(), During::kCancelPrompt, {kCancelledPassword, kCancelled}, 2},
    {"RefusedLoginShowsAborted", std::move(Script().C(uitest::kApopLine).S("-ERR no").C("QUIT").S("+OK").Close()),
     During::kAnswer, {QString::fromUtf8("ERROR: APOP\n\nサーバーの応答: -ERR no"), kAborted}, 3},
    {"CancelButtonDuringTheRun", std::move(Script().C(uitest::kApopLine).S("+OK").C("UIDL").Silence()),
     During::kCancelButton, {kCancelled}, 2},
};

class UpdateCommandTest : public CommandsTest, public ::testing::WithParamInterface<UpdateRow> {};

// The checks right after the click do not wait, so the dialog, its reset result and the disabled
// button must all be in place when the click returns. The prompt is answered only afterwards.
TEST_P(UpdateCommandTest, ShowsTheDialogAndReportsItsEnd)
{
    const UpdateRow& row = GetParam();
    // The greeting only once the run connects (after the prompt).
    testsupport::ScriptedServer& server =
        Serve(row.during == During::kCancelPrompt ? Script() : Script().S(uitest::kGreeting).Append(row.afterGreeting));
    Get<QPushButton>("Button_Update").click();
    EXPECT_TRUE(dlg().isVisible()) << "a list update shows its dialog at once";
    EXPECT_EQ(dlg().ModalResult(), 0);
    EXPECT_FALSE(Get<QPushButton>("Button_Update").isEnabled());
    // A null password stands for cancelling the prompt.
    ASSERT_TRUE(AnswerPassword(row.during == During::kCancelPrompt ? nullptr : uitest::kPassword));
    if (row.during == During::kCancelButton) {
        // Waits until UIDL has reached the server. Pressing Cancel earlier could end the run
        // during the login, and the script's remaining steps would then never be played.
        ASSERT_TRUE(uitest::WaitUntil([&] {
            const std::vector<std::string> sent = server.ClientLines();
            return dlg().isVisible() && std::find(sent.begin(), sent.end(), "UIDL") != sent.end();
        }));
        dlg().findChild<QPushButton*>("CancelBtn")->click();
    }
    // The boxes must come in exactly this order; the check for an active modal widget after the
    // run's end catches a surplus one.
    for (const QString& expected : row.boxes)
        EXPECT_EQ(CloseNextBox().text, expected);
    ASSERT_TRUE(WaitForCommandEnd());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no other box";
    EXPECT_FALSE(dlg().isVisible());
    EXPECT_EQ(dlg().ModalResult(), row.result);
    EXPECT_TRUE(Get<QPushButton>("Button_Update").isEnabled());
    // With a cancelled prompt there is no script to complete, so the proof is that the client sent
    // no line at all.
    if (row.during == During::kCancelPrompt)
        EXPECT_TRUE(server.ClientLines().empty()) << "nothing sent without a password";
    else
        server.ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(Commands, UpdateCommandTest, ::testing::ValuesIn(kUpdateRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, UpdateFillsTheWindowsList)
{
    ListMessages(kTwo);
    QAbstractItemModel* model = List().model();
    // Fatal, since the cells read next exist only if both rows do.
    ASSERT_EQ(model->rowCount(), 2);
    // Sorted before comparing: which subjects arrive is tested here, not the order in which the
    // list shows them.
    QStringList subjects{model->index(0, 0).data().toString(), model->index(1, 0).data().toString()};
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{"a", "b"}));
    EXPECT_EQ(form().findChild<QStatusBar*>("StatusBar1")->currentMessage(), QString::fromUtf8("新着 2 件"));
}

// ---- the login mode each run uses ---------------------------------------------------

struct ProtocolRow {
    const char* name;
    int index;
    // Refers to one of the constants above, which outlive every row.
    const QString& prompt; // the password prompt's label says which login comes
};

const ProtocolRow kProtocolRows[] = {
    {"NoItemSelectedIsPlain", -1, kPlainPrompt},
    {"ApopIsPlain", 0, kPlainPrompt},
    {"TlsUserPassIsTls", 1, kTlsPrompt},
    {"TlsApopIsTls", 2, kTlsPrompt},
};

class ProtocolTest : public CommandsTest, public ::testing::WithParamInterface<ProtocolRow> {};

// Both commands are started and stopped at the prompt, whose label already shows the mode, so no
// server is needed for the runs under test.
TEST_P(ProtocolTest, UpdateAndRetrievalUseTheSelectedItem)
{
    // The list is filled before the mode is changed, so the listing run still uses the window's
    // initial mode and only the next two runs use the row's.
    ListMessages(kTwo);
    ChooseProtocol(GetParam().index);
    SelectRow("a");
    // Retrieval has to come first: it needs a selected row, and the update clears the list.
    form().MenuItem_RetrEmailClick();
    EXPECT_EQ(CancelAtThePrompt(), GetParam().prompt);
    Get<QPushButton>("Button_Update").click(); // (it empties the list first)
    EXPECT_EQ(CancelAtThePrompt(), GetParam().prompt);
}

INSTANTIATE_TEST_SUITE_P(Commands, ProtocolTest, ::testing::ValuesIn(kProtocolRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- row checks and the running-command guard --------------------------------------

TEST_F(CommandsTest, RetrievalTakesTheSelectedRowsMessage)
{
    // Row "b" is the second message, so a command that took the first row would ask for the wrong
    // one. The script expects message 2 with its unique id, and the proposed file name confirms
    // the choice.
    ListMessages(kTwo);
    SelectRow("b");
    testsupport::ScriptedServer& server =
        Serve(LoggedIn().Append(uitest::RetrievalAfterLogin(kTwo, "2 uid-b", Message("b"))).C("QUIT").S("+OK").Close());
    form().MenuItem_RetrEmailClick();
    ASSERT_TRUE(AnswerPassword());
    QString proposed;
    ASSERT_TRUE(OnModal<QFileDialog>([&](QFileDialog& save) {
        // value(0) gives an empty string when nothing is selected, so a missing proposal shows up
        // as a failed comparison below.
        proposed = QFileInfo(save.selectedFiles().value(0)).fileName();
        save.reject();
    }));
    ASSERT_TRUE(WaitForCommandEnd());
    server.ExpectComplete();
    EXPECT_EQ(proposed, "b.eml");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a cancelled save says nothing";
}

TEST_F(CommandsTest, NoSelectedRowDoesNothing)
{
    ListMessages(kTwo);
    // The list keeps its two rows; only the selection is missing. That separates this case from an
    // empty list.
    List().selectionModel()->clearSelection();
    form().MenuItem_RetrEmailClick();
    ExpectNothingHappened();
    form().MenuItem_ViewEmailClick();
    ExpectNothingHappened();
    form().MenuItem_ShowEmailHeaderClick();
    ExpectNothingHappened();
}

TEST_F(CommandsTest, WhileARetrievalRunsNoUpdateOrSecondRetrievalStarts)
{
    ListMessages(kTwo);
    SelectRow("a");
    testsupport::ScriptedServer& server =
        Serve(LoggedIn().Append(uitest::RetrievalAfterLogin(kTwo, "1 uid-a", Message("a"))).C("QUIT").S("+OK").Close());
    form().MenuItem_RetrEmailClick();
    // Tried while its password prompt is open (the run is on).
    bool updateEnabled = true;
    // All three flags start at the value the checks below reject, so none of them can pass unless
    // the callback has really set it.
    bool promptOnTop = false;
    bool dialogShown = true;
    ASSERT_TRUE(OnModal<TPasswordDlg>([&](TPasswordDlg& prompt) {
        updateEnabled = Get<QPushButton>("Button_Update").isEnabled();
        // The handlers are called directly, past the disabled button, so this tests the guard
        // inside the commands and not merely the button's state.
        form().Button_UpdateClick();
        form().MenuItem_RetrEmailClick();
        form().MenuItem_ViewEmailClick();
        // Has to be read before accept(), which takes the prompt away.
        promptOnTop = QApplication::activeModalWidget() == &prompt;
        dialogShown = dlg().isVisible();
        prompt.setTextValue(QString::fromLatin1(uitest::kPassword));
        prompt.accept();
    }));
    EXPECT_FALSE(updateEnabled);
    EXPECT_TRUE(promptOnTop) << "nothing opened over the prompt";
    EXPECT_FALSE(dialogShown) << "no list update started";
    // The first retrieval still reaches its save dialog, so the refused attempts did not disturb
    // it.
    ASSERT_TRUE(OnModal<QFileDialog>([](QFileDialog& save) { save.reject(); }));
    ASSERT_TRUE(WaitForCommandEnd());
    server.ExpectComplete();

    // Once it has ended, both commands work again.
    EXPECT_TRUE(Get<QPushButton>("Button_Update").isEnabled());
    // Starting and cancelling each command once more shows that the guard is lifted at the end of
    // a run.
    form().MenuItem_RetrEmailClick();
    EXPECT_EQ(CancelAtThePrompt(), kPlainPrompt);
    Get<QPushButton>("Button_Update").click();
    EXPECT_EQ(CancelAtThePrompt(), kPlainPrompt);
}

// Before the first retrieval from Gmail the window says what Gmail does to a
// retrieved message: Cancel keeps the message where it is, OK goes on, and
// "次回から表示しない" is remembered for the account. The run is stopped at
// its password prompt, before anything is sent anywhere.
TEST_F(CommandsTest, GmailRetrievalIsExplainedOnceAndCanBeDismissed)
{
    // The rows come from the scripted server; the account fields are changed only afterwards. The
    // notice therefore depends on the account as it stands when the retrieval starts.
    ListMessages(kTwo);
    Get<QComboBox>("ComboBox_Server").setEditText("pop.gmail.com");
    Get<QLineEdit>("LabeledEdit_Port").setText("995");
    Get<QLineEdit>("LabeledEdit_UserID").setText("me@gmail.com");
    SelectRow("a");

    form().MenuItem_RetrEmailClick();
    QString text;
    ASSERT_TRUE(OnModal<QMessageBox>([&](QMessageBox& box) {
        text = box.text();
        // Refusing the notice must not count as having dismissed it: the next retrieval is
        // expected to show it again.
        box.button(QMessageBox::Cancel)->click();
    }));
    EXPECT_TRUE(text.contains(QString::fromUtf8("ダウンロード済み"))) << text.toStdString();
    EXPECT_FALSE(form().CommandRunning()) << "cancelled before anything started";
    EXPECT_TRUE(Get<QPushButton>("Button_Update").isEnabled());

    form().MenuItem_RetrEmailClick();
    ASSERT_TRUE(OnModal<QMessageBox>([](QMessageBox& box) {
        // The box has to be ticked before OK is pressed, since the button closes the notice.
        box.checkBox()->setChecked(true);
        box.button(QMessageBox::Ok)->click();
    }));
    // Still the plain prompt although the port is now 995: the login mode follows the selected
    // protocol item, which this test leaves alone.
    EXPECT_EQ(CancelAtThePrompt(), kPlainPrompt) << "the retrieval started";

    form().MenuItem_RetrEmailClick();
    // Checked without closing a box first. Had the notice come up again, the run would not have
    // started yet.
    EXPECT_TRUE(form().CommandRunning()) << "said once: the retrieval starts at once";
    EXPECT_EQ(CancelAtThePrompt(), kPlainPrompt);
    // The key is made of the user, server and port entered above, so a dismissal holds for that
    // one account.
    EXPECT_TRUE(ui::NoticeDismissed(QStringLiteral("GmailRetrieval-me@gmail.com@pop.gmail.com:995")))
        << "remembered for the next run of the program";
}

// ---- the header box ------------------------------------------------------------------

TEST_F(CommandsTest, HeaderBoxShowsEveryStoredLineAsPlainText)
{
    // The subject holds markup on purpose. Shown as rich text, the tags would vanish from the box,
    // and the comparison with the stored lines would fail.
    ListMessages({{"1 uid-a", TopAnswer("Subject: <b>Hi</b>\r\nDate: Mon, 1 Jan 2024")}});
    SelectRow("<b>Hi</b>");
    form().MenuItem_ShowEmailHeaderClick();
    const BoxShown box = CloseNextBox();
    EXPECT_EQ(box.text, QString::fromStdString(TopAnswer("Subject: <b>Hi</b>\r\nDate: Mon, 1 Jan 2024")))
        << "every line as the list update stored it";
    EXPECT_EQ(box.labelFormat, Qt::PlainText);
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_FALSE(form().CommandRunning());
}

// ---- the popup menu -------------------------------------------------------------------

TEST_F(CommandsTest, PopupItemsAreEnabledExactlyWhenARowIsSelected)
{
    ShowForm();
    ListMessages(kTwo);
    List().selectionModel()->clearSelection();
    auto& menu = Get<QMenu>("PopupMenu1");
    auto* retr = form().findChild<QAction*>("MenuItem_RetrEmail");
    auto* header = form().findChild<QAction*>("MenuItem_ShowEmailHeader");
    auto* view = form().findChild<QAction*>("MenuItem_ViewEmail");

    // Emits the list's own request signal, which is what a right-click leads to, without depending
    // on where the mouse is.
    emit List().customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_FALSE(retr->isEnabled());
    EXPECT_FALSE(header->isEnabled());
    EXPECT_FALSE(view->isEnabled());
    menu.hide();

    SelectRow("a");
    // Opened directly this time, without the list's request signal, so the items' states must be
    // right whichever way the menu is shown.
    menu.popup(QPoint(0, 0));
    EXPECT_TRUE(retr->isEnabled());
    EXPECT_TRUE(header->isEnabled());
    EXPECT_TRUE(view->isEnabled());
    menu.hide();
}

TEST_F(CommandsTest, MenuItemsStartTheirCommands)
{
    ListMessages(kTwo);
    SelectRow("a");
    // Triggers the menu's actions rather than calling the handlers, so the wiring between the two
    // is covered. The retrieval must have ended before the header item is tried.
    form().findChild<QAction*>("MenuItem_RetrEmail")->trigger();
    EXPECT_TRUE(form().CommandRunning());
    EXPECT_EQ(CancelAtThePrompt(), kPlainPrompt);
    form().findChild<QAction*>("MenuItem_ShowEmailHeader")->trigger();
    EXPECT_EQ(CloseNextBox().text, QString::fromStdString(TopAnswer("Subject: a")));
}

// ---- double-click -------------------------------------------------------------------

// A double-click as the platform delivers it: press, release, then a second
// press that arrives together with the double-click event. (QTest's
// mouseDClick alone sends only the double-click event.)
void DoubleClick(QWidget* widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos)
{
    QTest::mousePress(widget, button, modifiers, pos);
    QTest::mouseRelease(widget, button, modifiers, pos);
    QTest::mousePress(widget, button, modifiers, pos);
    QTest::mouseDClick(widget, button, modifiers, pos);
    QTest::mouseRelease(widget, button, modifiers, pos);
}

enum class Outcome { kRetrieve, kHeader, kNothing };

struct DblClickRow {
    const char* name;
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    // False aims below the last row, while that row stays selected.
    bool onRow;
    Outcome outcome;
};

// The modifiers are matched as a whole set: Shift alone shows the header, but Shift with Ctrl does
// nothing, so an extra key is not ignored.
const DblClickRow kDblClickRows[] = {
    {"NoModifierRetrieves", Qt::LeftButton, Qt::NoModifier, true, Outcome::kRetrieve},
    {"ShiftShowsHeader", Qt::LeftButton, Qt::ShiftModifier, true, Outcome::kHeader},
    {"CtrlDoesNothing", Qt::LeftButton, Qt::ControlModifier, true, Outcome::kNothing},
    {"AltDoesNothing", Qt::LeftButton, Qt::AltModifier, true, Outcome::kNothing},
    {"MetaDoesNothing", Qt::LeftButton, Qt::MetaModifier, true, Outcome::kNothing},
    {"ShiftCtrlDoesNothing", Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, true, Outcome::kNothing},
    {"RightButtonDoesNothing", Qt::RightButton, Qt::NoModifier, true, Outcome::kNothing},
    {"BelowTheRowsDoesNothing", Qt::LeftButton, Qt::NoModifier, false, Outcome::kNothing},
};

class DblClickTest : public CommandsTest, public ::testing::WithParamInterface<DblClickRow> {
protected:
    // `header` is used only for kHeader. A retrieval is stopped at its prompt, which proves that
    // it started without needing a server.
    void Expect(Outcome outcome, const QString& header)
    {
        switch (outcome) {
        case Outcome::kRetrieve:
            EXPECT_TRUE(form().CommandRunning());
            EXPECT_EQ(CancelAtThePrompt(), kPlainPrompt);
            break;
        case Outcome::kHeader:
            EXPECT_FALSE(form().CommandRunning());
            EXPECT_EQ(CloseNextBox().text, header);
            break;
        case Outcome::kNothing:
            ExpectNothingHappened();
            break;
        }
    }
};

TEST_P(DblClickTest, ActsByButtonPlaceAndModifiers)
{
    const DblClickRow& row = GetParam();
    // The window has to be shown before the click position is worked out, because the row's
    // rectangle depends on the layout.
    ShowForm();
    ListMessages({{"1 uid-a", TopAnswer("Subject: a")}});
    // Selected for every row of the table, so the click below the rows shows that a selected row
    // alone is not enough: the place counts.
    SelectRow("a");
    const QRect rowRect = List().visualRect(List().model()->index(0, 0));
    // There is only one row, so a point 40 pixels under its bottom edge lies in the empty part of
    // the list. If the row ended at y = 19, the click would land at y = 59.
    const QPoint where = row.onRow ? rowRect.center() : QPoint(rowRect.center().x(), rowRect.bottom() + 40);
    DoubleClick(List().viewport(), row.button, row.modifiers, where);
    Expect(row.outcome, QString::fromStdString(TopAnswer("Subject: a")));
}

INSTANTIATE_TEST_SUITE_P(Commands, DblClickTest, ::testing::ValuesIn(kDblClickRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, DoubleClickOnAnEmptyListDoesNothing)
{
    ShowForm();
    // Both modifiers that would act on a row are tried, since each leads to a different command.
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)})
        DoubleClick(List().viewport(), Qt::LeftButton, mods, QPoint(20, 10));
    ExpectNothingHappened();
    form().ListView1DblClick(); // even when called without a row under the mouse
    ExpectNothingHappened();
}

// ---- the list's keys -----------------------------------------------------------------

enum class KeyOutcome { kRetrieve, kView, kHeader, kMenu, kNothing };

struct ListKeyRow {
    const char* name;
    Qt::Key key;
    // The keypad's Enter carries KeypadModifier, alone or together with Shift. It must be treated
    // like the main Enter key and not as an unknown combination.
    Qt::KeyboardModifiers modifiers;
    KeyOutcome outcome;
};

// F10 opens the menu only together with Shift; the two rows after it check that F10 alone and
// Ctrl+F10 are left unused.
const ListKeyRow kListKeyRows[] = {
    {"EnterRetrieves", Qt::Key_Return, Qt::NoModifier, KeyOutcome::kRetrieve},
    {"KeypadEnterRetrieves", Qt::Key_Enter, Qt::KeypadModifier, KeyOutcome::kRetrieve},
    {"SpaceShowsTheMessage", Qt::Key_Space, Qt::NoModifier, KeyOutcome::kView},
    {"ShiftEnterShowsHeader", Qt::Key_Return, Qt::ShiftModifier, KeyOutcome::kHeader},
    {"ShiftKeypadEnterShowsHeader", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, KeyOutcome::kHeader},
    {"CtrlEnterDoesNothing", Qt::Key_Return, Qt::ControlModifier, KeyOutcome::kNothing},
    {"MenuKeyOpensThePopupAtTheRow", Qt::Key_Menu, Qt::NoModifier, KeyOutcome::kMenu},
    {"ShiftF10OpensThePopupAtTheRow", Qt::Key_F10, Qt::ShiftModifier, KeyOutcome::kMenu},
    {"F10AloneDoesNothing", Qt::Key_F10, Qt::NoModifier, KeyOutcome::kNothing},
    {"CtrlF10DoesNothing", Qt::Key_F10, Qt::ControlModifier, KeyOutcome::kNothing},
};

class ListKeysTest : public CommandsTest {
protected:
    // Where the keyboard's popup menu belongs: the middle of the row's first cell.
    QPoint RowPoint(const QModelIndex& index)
    {
        // visualRect is given in the viewport's coordinates, so the viewport and not the list
        // itself must do the mapping; the list's header would otherwise shift the point.
        return List().viewport()->mapToGlobal(List().visualRect(index).center());
    }
    // The whole cell has to be inside the viewport; one that is cut off at an edge counts as not
    // visible.
    bool OnScreen(const QModelIndex& index) { return List().viewport()->rect().contains(List().visualRect(index)); }
};

class ListKeyTest : public ListKeysTest, public ::testing::WithParamInterface<ListKeyRow> {
protected:
    // Retrieves row "b" to its save dialog, whose proposed name says which
    // row was taken, and cancels it there.
    void ExpectRetrievalOfB()
    {
        // In these helpers a fatal assertion leaves only the helper; the calling test goes on to
        // its final checks.
        ASSERT_TRUE(AnswerPassword());
        QString proposed;
        ASSERT_TRUE(OnModal<QFileDialog>([&](QFileDialog& save) {
            proposed = QFileInfo(save.selectedFiles().value(0)).fileName();
            save.reject();
        }));
        EXPECT_EQ(proposed, "b.eml");
    }
    // Retrieves row "b" into a message window.
    void ExpectMessageWindowOfB()
    {
        ASSERT_TRUE(AnswerPassword());
        ui::TMessageWindow* window = nullptr;
        // The window is created by the run, so it is looked for repeatedly until it exists and is
        // visible.
        ASSERT_TRUE(uitest::WaitUntil([&] {
            window = form().findChild<ui::TMessageWindow*>();
            return window != nullptr && window->isVisible();
        }));
        EXPECT_EQ(window->windowTitle(), "b");
        window->close();
    }
};

TEST_P(ListKeyTest, ActsOnTheSelectedRow)
{
    const ListKeyRow& row = GetParam();
    ShowForm();
    ListMessages(kTwo);
    SelectRow("b");
    // Taken before the key is pressed, so the menu's position is checked against the row that was
    // selected at that time.
    const QModelIndex selected = List().currentIndex();
    // The same script is served for every row. Outcomes that must not connect leave it untouched,
    // which the last check confirms through the empty list of client lines.
    testsupport::ScriptedServer& server =
        Serve(LoggedIn().Append(uitest::RetrievalAfterLogin(kTwo, "2 uid-b", Message("b"))).C("QUIT").S("+OK").Close());
    auto& menu = Get<QMenu>("PopupMenu1");
    List().setFocus();
    QTest::keyClick(&List(), row.key, row.modifiers);

    // The retrieving cases have to answer the prompt and close what opens before the common wait
    // below, or the run would stay open.
    switch (row.outcome) {
    case KeyOutcome::kRetrieve:
        ExpectRetrievalOfB();
        break;
    case KeyOutcome::kView:
        ExpectMessageWindowOfB();
        break;
    case KeyOutcome::kHeader:
        EXPECT_EQ(CloseNextBox().text, QString::fromStdString(TopAnswer("Subject: b")));
        break;
    case KeyOutcome::kMenu:
        EXPECT_TRUE(menu.isVisible());
        // pos() is in screen coordinates for a popup, as is the point that RowPoint gives.
        EXPECT_EQ(menu.pos(), RowPoint(selected));
        EXPECT_TRUE(form().findChild<QAction*>("MenuItem_RetrEmail")->isEnabled());
        menu.hide();
        break;
    case KeyOutcome::kNothing:
        ExpectNothingHappened();
        EXPECT_FALSE(menu.isVisible());
        break;
    }
    ASSERT_TRUE(WaitForCommandEnd());
    if (row.outcome == KeyOutcome::kRetrieve || row.outcome == KeyOutcome::kView)
        server.ExpectComplete();
    else
        EXPECT_TRUE(server.ClientLines().empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, ListKeyTest, ::testing::ValuesIn(kListKeyRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListKeysTest, MenuKeyBringsAFarRowIntoView)
{
    Listing many;
    // Gives 200 messages with the subjects s1 to s200, far more than the list can show at once.
    for (int i = 1; i <= 200; ++i)
        many.push_back({std::to_string(i) + " uid-" + std::to_string(i), TopAnswer("Subject: s" + std::to_string(i))});
    ShowForm();
    ListMessages(many);
    QAbstractItemModel* model = List().model();
    ASSERT_EQ(model->rowCount(), 200);
    const QModelIndex far = model->index(150, 0);
    // Only selects the row. Setting the current index, as SelectRow does, would also make the view
    // scroll to it and spoil the starting position.
    List().selectionModel()->select(far, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // A precondition of the test: were row 150 already in view, the later check would prove
    // nothing about scrolling.
    ASSERT_FALSE(OnScreen(far));
    List().setFocus();
    QTest::keyClick(&List(), Qt::Key_Menu);
    auto& menu = Get<QMenu>("PopupMenu1");
    EXPECT_TRUE(OnScreen(far));
    EXPECT_TRUE(menu.isVisible());
    // RowPoint is worked out after the scrolling, so the menu must have been placed by the row's
    // new position, not its old one.
    EXPECT_EQ(menu.pos(), RowPoint(far));
    menu.hide();
}

TEST_F(ListKeysTest, MenuKeyWithoutASelectionOpensAtTheListsCorner)
{
    ShowForm();
    ListMessages(kTwo);
    List().selectionModel()->clearSelection();
    List().setFocus();
    QTest::keyClick(&List(), Qt::Key_F10, Qt::ShiftModifier);
    auto& menu = Get<QMenu>("PopupMenu1");
    EXPECT_TRUE(menu.isVisible());
    // The viewport's top left corner, below the column header. The menu still opens there, but its
    // retrieval item is disabled for want of a row.
    EXPECT_EQ(menu.pos(), List().viewport()->mapToGlobal(QPoint(0, 0)));
    EXPECT_FALSE(form().findChild<QAction*>("MenuItem_RetrEmail")->isEnabled());
    menu.hide();
}

TEST_F(ListKeysTest, EnterElsewhereLeavesTheSelectedRowAlone)
{
    ShowForm();
    ListMessages(kTwo);
    // A row is selected so that a stray Enter would have something to act on; with no selection
    // this test could not fail.
    SelectRow("a");
    for (const char* field : {"LabeledEdit_Port", "LabeledEdit_UserID", "ComboBox_Server"}) {
        Get<QWidget>(field).setFocus();
        // The key goes to the widget that really holds the focus, as typing would, which need not
        // be the one named in the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ExpectNothingHappened();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ShiftModifier);
        ExpectNothingHappened();
    }
}

// ---- what the runs ask of the window ----------------------------------------------------

// The APOP line for the RFC 1939 greeting's time stamp and `password`.
std::string ApopLine(const char* password)
{
    // APOP sends the MD5 digest of the greeting's time stamp followed directly by the password, as
    // 32 lowercase hex digits. The time stamp must be the one in the greeting the script sends,
    // and the password is hashed as the bytes given here.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray("<1896.697170952@dbc.mtview.ca.us>") + QByteArray(password), QCryptographicHash::Md5);
    return std::string("APOP user ") + digest.toHex().toStdString();
}

struct PasswordRow {
    const char* name;
    const char* typed; // nullptr: the prompt is cancelled
};

const PasswordRow kPasswordRows[] = {
    {"TypedTextIsWhatTheServerGets", "s3cret pass"},
    {"JapaneseGoesAsUtf8", "パスワード"},
    {"CancelSendsNothing", nullptr},
};

class PasswordTest : public CommandsTest, public ::testing::WithParamInterface<PasswordRow> {};

// The server's script holds the digest of the expected text, so a password changed on its way, by
// trimming or another encoding, gives a different APOP line and the script is not completed.
TEST_P(PasswordTest, MaskedPromptWithCaptionAndText)
{
    const char* typed = GetParam().typed;
    testsupport::ScriptedServer& server =
        Serve(typed == nullptr ? Script()
                               : Script().S(uitest::kGreeting).C(ApopLine(typed)).S("+OK").Append(uitest::ListingAfterLogin({})));
    Get<QPushButton>("Button_Update").click();
    QString caption;
    QString label;
    // This and the next flag start at the values the checks reject, so an unset one cannot pass.
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    bool saveOffered = true;
    ASSERT_TRUE(OnModal<TPasswordDlg>([&](TPasswordDlg& d) {
        caption = d.windowTitle();
        label = d.labelText();
        echo = d.textEchoMode();
        saveOffered = d.findChild<QCheckBox*>("CheckBox_SaveToKeyring")->isChecked();
        if (typed == nullptr)
            return d.reject();
        // Read as UTF-8, matching the bytes that ApopLine hashes; for the Japanese row the digest
        // agrees only if the program encodes the text as UTF-8 again.
        d.setTextValue(QString::fromUtf8(typed));
        d.accept();
    }));
    if (typed == nullptr) {
        EXPECT_EQ(CloseNextBox().text, kCancelledPassword);
        EXPECT_EQ(CloseNextBox().text, kCancelled);
    }
    ASSERT_TRUE(WaitForCommandEnd());
    EXPECT_EQ(caption, QString::fromUtf8("パスワード"));
    EXPECT_EQ(label, kPlainPrompt);
    EXPECT_EQ(echo, QLineEdit::Password);
    EXPECT_FALSE(saveOffered) << "saving to the keyring is off until the user asks for it";
    if (typed == nullptr)
        EXPECT_TRUE(server.ClientLines().empty());
    else
        server.ExpectComplete(); // the APOP line is the typed text's digest
}

INSTANTIATE_TEST_SUITE_P(Runs, PasswordTest, ::testing::ValuesIn(kPasswordRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordPrompt, WidgetsDescribeThemselvesAndTheLabelNamesTheField)
{
    // Built on its own, without a window or a run, and never shown, which is why visibility is
    // asked relative to the dialog further down.
    TPasswordDlg dialog(nullptr, QString::fromUtf8("パスワード"), QStringLiteral("prompt"), true);
    EXPECT_EQ(dialog.objectName(), "PasswordDlg");
    EXPECT_EQ(dialog.accessibleDescription(), "PasswordDlg");
    const char* const names[] = {"PromptLabel", "PasswordEdit", "CheckBox_SaveToKeyring", "ButtonBox"};
    std::vector<QWidget*> widgets;
    for (const char* name : names) {
        auto* w = dialog.findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_EQ(w->accessibleDescription(), QString::fromLatin1(name));
        EXPECT_TRUE(w->accessibleName().isEmpty()) << name;
        widgets.push_back(w);
    }
    // widgets follows the order of names, so entry 1 is the password field.
    EXPECT_EQ(dialog.findChild<QLabel*>("PromptLabel")->buddy(), widgets[1]);
    auto* box = dialog.findChild<QCheckBox*>("CheckBox_SaveToKeyring");
    EXPECT_EQ(box->text(), QString::fromUtf8("パスワードをキーリングに保存"));
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->toolTip().isEmpty());
    // Tab goes from the field to the check box, then to the buttons (the
    // sign-in widgets between them stay hidden for a host without a profile).
    QWidget* next = widgets[1]->nextInFocusChain();
    // Skips what Tab would skip: widgets that stay hidden even when the dialog is shown, and those
    // that do not take the focus by Tab. The walk stops at the first widget Tab would reach, which
    // has to be the check box.
    while (next != nullptr && next != box && (!next->isVisibleTo(&dialog) || !(next->focusPolicy() & Qt::TabFocus)))
        next = next->nextInFocusChain();
    EXPECT_EQ(next, box);
}

// A retrieval of "会議の件" to its save dialog, and on: the name proposed, the
// name typed, the overwrite question, the folder question and the opener.
class SaveDialogTest : public CommandsTest {
protected:
    static constexpr const char* kSubject = "=?UTF-8?B?5Lya6K2w44Gu5Lu2?="; // 会議の件
    // The subject is stored encoded, as a mail header carries it; the list shows it decoded, and
    // SetUp looks the row up by the decoded text.
    const Listing listing_{{"1 uid-k", TopAnswer(std::string("Subject: ") + kSubject)}};

    void SetUp() override
    {
        ListMessages(listing_);
        SelectRow(QString::fromUtf8("会議の件"));
        // Replaces the real folder opener, so no file manager starts; the paths are recorded and
        // success is reported.
        form().SetFolderOpenerForTest([this](const std::string& path) {
            opened.push_back(path);
            return true;
        });
    }
    // Retrieves the row to its save dialog. `quits`: the script goes on to QUIT.
    testsupport::ScriptedServer& Retrieve(bool quits = true)
    {
        // Returns once the password is given, with the save dialog still to come, so each test
        // must answer that dialog itself and then wait for the run's end.
        Script script = LoggedIn().Append(
            uitest::RetrievalAfterLogin(listing_, "1 uid-k", Message(kSubject)));
        testsupport::ScriptedServer& server = Serve(quits ? std::move(script.C("QUIT").S("+OK").Close()) : script);
        form().MenuItem_RetrEmailClick();
        EXPECT_TRUE(AnswerPassword());
        return server;
    }
    // What typing a name into the dialog's name field does.
    void TypeName(QFileDialog& d, const char* name)
    {
        // The directory is set first, so the typed name is taken relative to the test's own
        // directory and not to the one the dialog opened with.
        d.setDirectory(dir.path());
        // This is the name of the line edit inside Qt's own file dialog; a native platform dialog
        // has no such child.
        auto* edit = d.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromUtf8(name));
    }
    // What the dialog's Save button does, from the event loop: Qt asks its
    // own overwrite question in a loop of its own, which a waiter answers.
    static void PressSave(QFileDialog& d) { QMetaObject::invokeMethod(&d, "accept", Qt::QueuedConnection); }
    QString In(const char* name) { return QDir(dir.path()).filePath(QString::fromUtf8(name)); }
    static QByteArray Bytes(const QString& path)
    {
        QFile file(path);
        // The text "(none)" keeps a missing file apart from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    QTemporaryDir dir;
    std::vector<std::string> opened;
};

struct YesNoRow {
    const char* name;
    QMessageBox::StandardButton press;
    bool opens;
};

class FolderQuestionTest : public SaveDialogTest, public ::testing::WithParamInterface<YesNoRow> {};

TEST_P(FolderQuestionTest, ProposesTheNameSavesAndOffersTheFolder)
{
    testsupport::ScriptedServer& server = Retrieve();
    QString proposed;
    ASSERT_TRUE(OnModal<QFileDialog>([&](QFileDialog& d) {
        // The proposal has to be read before TypeName writes over it.
        if (auto* edit = d.findChild<QLineEdit*>("fileNameEdit"))
            proposed = edit->text();
        TypeName(d, "保存先");
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog&>(d).accept();
    }));
    const BoxShown question = CloseNextBox(GetParam().press);
    ASSERT_TRUE(WaitForCommandEnd());
    server.ExpectComplete();

    EXPECT_EQ(proposed, QString::fromUtf8("会議の件.eml"));
    EXPECT_EQ(question.text, QString::fromUtf8("保存したフォルダを開きますか？"));
    EXPECT_EQ(question.title, QString::fromUtf8("電子メールファイル(*.eml)の保存"));
    EXPECT_EQ(question.icon, QMessageBox::Question);
    EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
    // The name was typed without an ending, so ".eml" has been added. The file holds the message
    // alone: neither the +OK line nor the closing dot of the server's answer is in it.
    EXPECT_EQ(Bytes(In("保存先.eml")), QByteArray("Subject: ") + kSubject + "\r\n\r\nbody\r\n");
    if (GetParam().opens)
        EXPECT_EQ(opened, std::vector<std::string>{In("保存先.eml").toStdString()});
    else
        EXPECT_TRUE(opened.empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, FolderQuestionTest,
                         ::testing::Values(YesNoRow{"YesOpensTheFolder", QMessageBox::Yes, true},
                                           YesNoRow{"NoDoesNot", QMessageBox::No, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveDialogTest, CancelWritesNothingAndAsksNothingMore)
{
    testsupport::ScriptedServer& server = Retrieve();
    ASSERT_TRUE(OnModal<QFileDialog>([](QFileDialog& d) { d.reject(); }));
    ASSERT_TRUE(WaitForCommandEnd());
    server.ExpectComplete();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    // A cancelled save leads neither to the folder question nor to the opener.
    EXPECT_TRUE(opened.empty());
}

TEST_F(SaveDialogTest, AnExistingFileIsReplacedOnlyAfterConfirmation)
{
    QFile existing(In("old.eml"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    testsupport::ScriptedServer& server = Retrieve();
    QFileDialog* save = nullptr;
    // The dialog is only found here and not answered in a callback, because it has to stay open
    // through the first overwrite question. The same pointer is used for both attempts.
    ASSERT_TRUE(uitest::WaitUntil([&] { return (save = uitest::ModalOf<QFileDialog>()) != nullptr; }));
    TypeName(*save, "old.eml");
    PressSave(*save);
    // This question is Qt's own, so only the presence of a Yes button is checked, not its text or
    // its other buttons.
    EXPECT_EQ(CloseNextBox(QMessageBox::No).buttons & QMessageBox::Yes, QMessageBox::Yes);
    ASSERT_TRUE(uitest::WaitUntil([&] { return uitest::ModalOf<QFileDialog>() == save; }))
        << "the save dialog stays after No";
    // Read between the two attempts: at this point the old content must still be there, untouched
    // by the refused save.
    EXPECT_EQ(Bytes(In("old.eml")), "old");
    // The name is still in the field from the first attempt and is not typed again.
    PressSave(*save);
    CloseNextBox(QMessageBox::Yes);
    // The folder question comes only after the confirmed save; No keeps the opener out of this
    // test.
    EXPECT_EQ(CloseNextBox(QMessageBox::No).text, QString::fromUtf8("保存したフォルダを開きますか？"));
    ASSERT_TRUE(WaitForCommandEnd());
    server.ExpectComplete();
    EXPECT_EQ(Bytes(In("old.eml")), QByteArray("Subject: ") + kSubject + "\r\n\r\nbody\r\n");
}

// The run ends there, its connection closed without a goodbye.
TEST_F(SaveDialogTest, AFileThatCannotBeWrittenSaysWhy)
{
    // With `false` the script stops after the message, so completing it requires a connection that
    // ends without QUIT.
    testsupport::ScriptedServer& server = Retrieve(false);
    ASSERT_TRUE(OnModal<QFileDialog>([&](QFileDialog& d) {
        // The subfolder "missing" does not exist in the test's directory, so the file cannot be
        // created there.
        TypeName(d, "missing/a.eml");
        static_cast<QDialog&>(d).accept();
    }));
    const BoxShown box = CloseNextBox();
    ASSERT_TRUE(WaitForCommandEnd());
    server.ExpectComplete();
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Unable to create file"))) << box.text.toStdString();
    EXPECT_EQ(box.labelFormat, Qt::PlainText);
    // Covers the subfolder too: the failed save must not have created it.
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "nothing half-written";
    EXPECT_TRUE(opened.empty());
}

} // namespace
