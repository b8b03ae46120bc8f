// The command handlers with fake mail runs: the Update command and its final
// messages, the choice of run by login mode, the row checks, the running-
// command guard, the popup menu, double-clicks, the list's keys, and the
// prompts and dialogs that the sessions ask the window for.

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <vector>

#include "form_fixture.h"
#include "modal_helpers.h"
#include "ui/form_settings.h"
#include "ui/password_dlg.h"

namespace {

using uitest::BoxSeen;
using uitest::FormTest;
using uitest::TopAnswer;

// Fake mail runs that record what was started, with what.
class CommandsTest : public FormTest {
protected:
    CommandsTest()
    {
        form().SetMailRunsForTest({
            [this](mail::SessionUi& ui, mail::ListedMessages&, mail::RunControl& run) { return Update(ui, run, "updatePlain"); },
            [this](mail::SessionUi& ui, mail::ListedMessages&, mail::RunControl& run) { return Update(ui, run, "updateSsl"); },
            [this](mail::SessionUi& ui, const mail::ListedMessage& item, mail::RunControl&) { return Retrieve(ui, item, "retrPlain"); },
            [this](mail::SessionUi& ui, const mail::ListedMessage& item, mail::RunControl&) { return Retrieve(ui, item, "retrSsl"); },
        });
    }

    // On the run's thread, as the real runs are.
    bool Update(mail::SessionUi& ui, mail::RunControl& run, const char* name)
    {
        started.push_back(name);
        uitest::OnWindow([&] {
            dialogShownDuringRun = dlg().isVisible();
            resultAtStart = Form1->ModalResult();
        });
        if (updateBody)
            updateBody(ui, run);
        return true;
    }

    bool Retrieve(mail::SessionUi& ui, const mail::ListedMessage& item, const char* name)
    {
        started.push_back(name);
        retrieved = &item;
        if (retrieveBody)
            retrieveBody(ui);
        return true;
    }

    void SelectRow(int row)
    {
        auto& list = Get<QTreeView>("ListView1");
        list.selectionModel()->select(list.model()->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    void ChooseProtocol(int index)
    {
        if (index >= 0) {
            Get<QRadioButton>(("RadioGroup_Protocol_Item" + std::to_string(index)).c_str()).click();
            return;
        }
        // No item selected: possible only with exclusiveness lifted for a moment.
        auto& first = Get<QRadioButton>("RadioGroup_Protocol_Item0");
        QButtonGroup* group = first.group();
        group->setExclusive(false);
        first.setChecked(false);
        group->setExclusive(true);
    }

    // The runs started, once every run has ended.
    const std::vector<std::string>& Started()
    {
        form().WaitForRunsForTest();
        return started;
    }

    std::vector<std::string> started;
    const mail::ListedMessage* retrieved = nullptr;
    bool dialogShownDuringRun = false;
    int resultAtStart = -1;
    std::function<void(mail::SessionUi&, mail::RunControl&)> updateBody;
    std::function<void(mail::SessionUi&)> retrieveBody;
};

// ---- the Update command -------------------------------------------------------

struct UpdateRow {
    const char* name;
    std::function<void(mail::SessionUi&, mail::RunControl&)> body;
    QStringList expectedBoxes;
};

const UpdateRow kUpdateRows[] = {
    {"SucceededShowsNothing", nullptr, {}},
    {"CancelledShowsCancelled", [](mail::SessionUi&, mail::RunControl& run) { run.SetResult(2); },
     {QString::fromUtf8("QMessageBox: キャンセルされました")}},
    {"AbortedShowsAborted", [](mail::SessionUi&, mail::RunControl& run) { run.SetResult(3); },
     {QString::fromUtf8("QMessageBox: Abortされました")}},
    {"CancelButtonDuringTheRun",
     [](mail::SessionUi& ui, mail::RunControl&) {
         uitest::OnWindow([] { CancelDlg->findChild<QPushButton*>("CancelBtn")->click(); });
         ui.ShowStatus("TOP 1(1)");
     },
     {QString::fromUtf8("QMessageBox: キャンセルされました")}},
};

class UpdateCommandTest : public CommandsTest, public ::testing::WithParamInterface<UpdateRow> {};

TEST_P(UpdateCommandTest, RunsInsideTheDialogAndReportsItsEnd)
{
    updateBody = GetParam().body;
    uitest::ModalRecorder boxes(&dlg());
    Get<QPushButton>("Button_Update").click();
    EXPECT_EQ(Started(), std::vector<std::string>{"updatePlain"});
    EXPECT_TRUE(dialogShownDuringRun);
    EXPECT_EQ(resultAtStart, 0);
    EXPECT_FALSE(dlg().isVisible());
    EXPECT_EQ(boxes.seen(), GetParam().expectedBoxes);
    EXPECT_TRUE(Get<QPushButton>("Button_Update").isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Commands, UpdateCommandTest, ::testing::ValuesIn(kUpdateRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, UpdateFillsTheWindowsList)
{
    form().SetMailRunsForTest({[](mail::SessionUi& ui, mail::ListedMessages& items, mail::RunControl&) {
                                   items.clear();
                                   ui.SetRowCount(0);
                                   items.push_back(std::make_unique<mail::ListedMessage>("2 b"));
                                   items.push_back(std::make_unique<mail::ListedMessage>("1 a"));
                                   ui.SetRowCount(static_cast<int>(items.size()));
                                   return true;
                               },
                               nullptr, nullptr, nullptr});
    form().Button_UpdateClick();
    auto* model = Get<QTreeView>("ListView1").model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "* Message-ID:2 b");
    EXPECT_EQ(model->data(model->index(1, 0)).toString(), "* Message-ID:1 a");
}

// ---- which run, by login mode ---------------------------------------------------

struct ProtocolRow {
    const char* name;
    int index;
    const char* update;
    const char* retrieve;
};

const ProtocolRow kProtocolRows[] = {
    {"NoItemSelectedIsPlain", -1, "updatePlain", "retrPlain"},
    {"ApopIsPlain", 0, "updatePlain", "retrPlain"},
    {"TlsUserPassIsSsl", 1, "updateSsl", "retrSsl"},
    {"TlsApopIsSsl", 2, "updateSsl", "retrSsl"},
};

class ProtocolTest : public CommandsTest, public ::testing::WithParamInterface<ProtocolRow> {};

TEST_P(ProtocolTest, ChoosesTheRunByTheSelectedItem)
{
    ChooseProtocol(GetParam().index);
    ASSERT_EQ(form().ProtocolIndex(), GetParam().index);
    form().Button_UpdateClick();
    AddItem("1 a");
    PublishItems();
    SelectRow(0);
    form().MenuItem_RetrEmailClick();
    EXPECT_EQ(Started(), (std::vector<std::string>{GetParam().update, GetParam().retrieve}));
}

INSTANTIATE_TEST_SUITE_P(Commands, ProtocolTest, ::testing::ValuesIn(kProtocolRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- row checks and the running-command guard --------------------------------------

TEST_F(CommandsTest, RetrievalTakesTheSelectedItem)
{
    AddItem("1 a");
    const mail::ListedMessage& second = AddItem("2 b");
    PublishItems();
    SelectRow(1);
    form().MenuItem_RetrEmailClick();
    form().WaitForRunsForTest();
    EXPECT_EQ(retrieved, &second);
}

TEST_F(CommandsTest, NoRowOrARowBeyondTheItemsDoesNothing)
{
    AddItem("1 a", TopAnswer("Subject: a"));
    uitest::ModalRecorder boxes;
    form().MenuItem_RetrEmailClick(); // nothing selected
    form().MenuItem_ShowEmailHeaderClick();
    form().SetRowCount(3); // the list claims more rows than there are items
    SelectRow(2);
    form().MenuItem_RetrEmailClick();
    form().MenuItem_ShowEmailHeaderClick();
    EXPECT_TRUE(Started().empty());
    EXPECT_EQ(boxes.seen(), QStringList{});
}

TEST_F(CommandsTest, WhileARetrievalRunsNoUpdateOrSecondRetrievalStarts)
{
    AddItem("1 a");
    PublishItems();
    SelectRow(0);
    bool buttonEnabledDuringRun = true;
    bool dialogShownInside = false;
    retrieveBody = [&](mail::SessionUi&) {
        uitest::OnWindow([&] {
            auto& button = Get<QPushButton>("Button_Update");
            buttonEnabledDuringRun = button.isEnabled();
            QTest::mouseClick(&button, Qt::LeftButton);
            QTimer::singleShot(0, [&] { dialogShownInside = dlg().isVisible(); dlg().SetModalResult(1); });
            form().Button_UpdateClick();
            form().MenuItem_RetrEmailClick();
        });
    };
    form().MenuItem_RetrEmailClick();
    EXPECT_EQ(Started(), std::vector<std::string>{"retrPlain"});
    EXPECT_FALSE(buttonEnabledDuringRun);
    EXPECT_FALSE(dialogShownInside);
    EXPECT_TRUE(Get<QPushButton>("Button_Update").isEnabled());

    // Once it has ended, both commands work again.
    form().Button_UpdateClick();
    form().MenuItem_RetrEmailClick();
    EXPECT_EQ(Started(), (std::vector<std::string>{"retrPlain", "updatePlain", "retrPlain"}));
}

// Before the first retrieval from Gmail the window says what Gmail does to a
// retrieved message: Cancel keeps the message where it is, OK goes on, and
// "次回から表示しない" is remembered for the account.
TEST_F(CommandsTest, GmailRetrievalIsExplainedOnceAndCanBeDismissed)
{
    form().SetGmailNoticeForTest(true);
    Get<QComboBox>("ComboBox_Server").setEditText("pop.gmail.com");
    Get<QLineEdit>("LabeledEdit_UserID").setText("me@gmail.com");
    AddItem("1 a");
    PublishItems();
    SelectRow(0);
    QString text;
    uitest::AnswerNextModal<QMessageBox>([&](QMessageBox& box) {
        text = box.text();
        box.button(QMessageBox::Cancel)->click();
    });
    form().MenuItem_RetrEmailClick();
    EXPECT_TRUE(Started().empty()) << "cancelled before anything was sent";
    EXPECT_TRUE(text.contains(QString::fromUtf8("ダウンロード済み"))) << text.toStdString();

    uitest::AnswerNextModal<QMessageBox>([](QMessageBox& box) {
        box.checkBox()->setChecked(true);
        box.button(QMessageBox::Ok)->click();
    });
    form().MenuItem_RetrEmailClick();
    EXPECT_EQ(Started(), std::vector<std::string>{"retrPlain"});

    uitest::ModalRecorder boxes;
    form().MenuItem_RetrEmailClick();
    EXPECT_EQ(Started(), (std::vector<std::string>{"retrPlain", "retrPlain"}));
    EXPECT_EQ(boxes.seen(), QStringList{}) << "said once";
    EXPECT_TRUE(ui::NoticeDismissed(QStringLiteral("GmailRetrieval-me@gmail.com@pop.gmail.com:995")))
        << "remembered for the next run of the program";
}

// ---- header display ---------------------------------------------------------------

TEST_F(CommandsTest, HeaderShowsEveryStoredLineWithCrLf)
{
    AddItem("1 a", "+OK\r\nSubject: <b>Hi</b>\r\nDate: Mon, 1 Jan 2024\r\n\r\n.\r\n");
    AddItem("2 b"); // header not fetched
    PublishItems();
    SelectRow(0);
    BoxSeen box;
    uitest::AnswerNextBox(box);
    form().MenuItem_ShowEmailHeaderClick();
    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text, "+OK\r\nSubject: <b>Hi</b>\r\nDate: Mon, 1 Jan 2024\r\n\r\n.\r\n");
    EXPECT_EQ(box.labelFormat, Qt::PlainText);
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);

    SelectRow(1);
    BoxSeen empty;
    uitest::AnswerNextBox(empty);
    form().MenuItem_ShowEmailHeaderClick();
    EXPECT_TRUE(empty.shown);
    EXPECT_TRUE(empty.text.isEmpty());
}

// ---- popup menu ---------------------------------------------------------------------

TEST_F(CommandsTest, PopupItemsAreEnabledExactlyWhenARowIsSelected)
{
    AddItem("1 a");
    PublishItems();
    auto& menu = Get<QMenu>("PopupMenu1");
    auto* retr = form().findChild<QAction*>("MenuItem_RetrEmail");
    auto* header = form().findChild<QAction*>("MenuItem_ShowEmailHeader");
    ShowForm();

    emit Get<QTreeView>("ListView1").customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_FALSE(retr->isEnabled());
    EXPECT_FALSE(header->isEnabled());
    menu.hide();

    SelectRow(0);
    menu.popup(QPoint(0, 0));
    EXPECT_TRUE(retr->isEnabled());
    EXPECT_TRUE(header->isEnabled());
    menu.hide();

    // Only the selection counts, not whether an item stands behind it.
    form().viewItemsForTest().clear();
    menu.popup(QPoint(0, 0));
    EXPECT_TRUE(retr->isEnabled());
    menu.hide();
    form().SetRowCount(0);
}

TEST_F(CommandsTest, MenuItemsStartTheirCommands)
{
    AddItem("1 a", TopAnswer("Subject: a"));
    PublishItems();
    SelectRow(0);
    form().findChild<QAction*>("MenuItem_RetrEmail")->trigger();
    EXPECT_EQ(Started(), std::vector<std::string>{"retrPlain"});
    BoxSeen box;
    uitest::AnswerNextBox(box);
    form().findChild<QAction*>("MenuItem_ShowEmailHeader")->trigger();
    EXPECT_EQ(box.text, "+OK\r\nSubject: a\r\n\r\n.\r\n");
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

enum class Outcome { Retrieve, Header, Nothing };

struct DblClickRow {
    const char* name;
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    bool onRow;
    Outcome outcome;
};

const DblClickRow kDblClickRows[] = {
    {"NoModifierRetrieves", Qt::LeftButton, Qt::NoModifier, true, Outcome::Retrieve},
    {"ShiftShowsHeader", Qt::LeftButton, Qt::ShiftModifier, true, Outcome::Header},
    {"CtrlDoesNothing", Qt::LeftButton, Qt::ControlModifier, true, Outcome::Nothing},
    {"AltDoesNothing", Qt::LeftButton, Qt::AltModifier, true, Outcome::Nothing},
    {"MetaDoesNothing", Qt::LeftButton, Qt::MetaModifier, true, Outcome::Nothing},
    {"ShiftCtrlDoesNothing", Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, true, Outcome::Nothing},
    {"RightButtonDoesNothing", Qt::RightButton, Qt::NoModifier, true, Outcome::Nothing},
    {"BelowTheRowsDoesNothing", Qt::LeftButton, Qt::NoModifier, false, Outcome::Nothing},
};

class DblClickTest : public CommandsTest, public ::testing::WithParamInterface<DblClickRow> {};

TEST_P(DblClickTest, ActsByButtonPlaceAndModifiers)
{
    const DblClickRow& row = GetParam();
    AddItem("1 a", TopAnswer("Subject: a"));
    PublishItems();
    ShowForm();
    auto& list = Get<QTreeView>("ListView1");
    const QRect rowRect = list.visualRect(list.model()->index(0, 0));
    const QPoint where = row.onRow ? rowRect.center() : QPoint(rowRect.center().x(), rowRect.bottom() + 40);

    uitest::ModalRecorder boxes;
    DoubleClick(list.viewport(), row.button, row.modifiers, where);

    const QStringList headerBox{QStringLiteral("QMessageBox: +OK\r\nSubject: a\r\n\r\n.\r\n")};
    EXPECT_EQ(Started().size(), row.outcome == Outcome::Retrieve ? 1u : 0u);
    EXPECT_EQ(boxes.seen(), row.outcome == Outcome::Header ? headerBox : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Commands, DblClickTest, ::testing::ValuesIn(kDblClickRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, DoubleClickOnAnEmptyListDoesNothing)
{
    ShowForm();
    auto& list = Get<QTreeView>("ListView1");
    uitest::ModalRecorder boxes;
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)})
        DoubleClick(list.viewport(), Qt::LeftButton, mods, QPoint(20, 10));
    form().ListView1DblClick(); // even when called without a row under the mouse
    EXPECT_TRUE(Started().empty());
    EXPECT_EQ(boxes.seen(), QStringList{});
}

// ---- the list's keys -----------------------------------------------------------------

enum class KeyOutcome { Retrieve, Header, Menu, Nothing };

struct ListKeyRow {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    KeyOutcome outcome;
};

const ListKeyRow kListKeyRows[] = {
    {"EnterRetrieves", Qt::Key_Return, Qt::NoModifier, KeyOutcome::Retrieve},
    {"KeypadEnterRetrieves", Qt::Key_Enter, Qt::KeypadModifier, KeyOutcome::Retrieve},
    {"ShiftEnterShowsHeader", Qt::Key_Return, Qt::ShiftModifier, KeyOutcome::Header},
    {"ShiftKeypadEnterShowsHeader", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, KeyOutcome::Header},
    {"CtrlEnterDoesNothing", Qt::Key_Return, Qt::ControlModifier, KeyOutcome::Nothing},
    {"MenuKeyOpensThePopupAtTheRow", Qt::Key_Menu, Qt::NoModifier, KeyOutcome::Menu},
    {"ShiftF10OpensThePopupAtTheRow", Qt::Key_F10, Qt::ShiftModifier, KeyOutcome::Menu},
    {"F10AloneDoesNothing", Qt::Key_F10, Qt::NoModifier, KeyOutcome::Nothing},
    {"CtrlF10DoesNothing", Qt::Key_F10, Qt::ControlModifier, KeyOutcome::Nothing},
};

class ListKeysTest : public CommandsTest {
protected:
    // Where the keyboard's popup menu belongs: the middle of the row's first cell.
    QPoint RowPoint(int row)
    {
        auto& list = Get<QTreeView>("ListView1");
        return list.viewport()->mapToGlobal(list.visualRect(list.model()->index(row, 0)).center());
    }
};

class ListKeyTest : public ListKeysTest, public ::testing::WithParamInterface<ListKeyRow> {};

TEST_P(ListKeyTest, ActsOnTheSelectedRow)
{
    const ListKeyRow& row = GetParam();
    AddItem("1 a", TopAnswer("Subject: a"));
    const mail::ListedMessage& second = AddItem("2 b", TopAnswer("Subject: b"));
    PublishItems();
    ShowForm();
    auto& list = Get<QTreeView>("ListView1");
    auto& menu = Get<QMenu>("PopupMenu1");
    SelectRow(1);
    list.setFocus();

    uitest::ModalRecorder boxes;
    QTest::keyClick(&list, row.key, row.modifiers);

    EXPECT_EQ(Started().size(), row.outcome == KeyOutcome::Retrieve ? 1u : 0u);
    if (row.outcome == KeyOutcome::Retrieve) {
        EXPECT_EQ(retrieved, &second);
    }
    const QStringList headerBox{QStringLiteral("QMessageBox: +OK\r\nSubject: b\r\n\r\n.\r\n")};
    EXPECT_EQ(boxes.seen(), row.outcome == KeyOutcome::Header ? headerBox : QStringList{});
    EXPECT_EQ(menu.isVisible(), row.outcome == KeyOutcome::Menu);
    if (row.outcome == KeyOutcome::Menu) {
        EXPECT_EQ(menu.pos(), RowPoint(1));
        EXPECT_TRUE(form().findChild<QAction*>("MenuItem_RetrEmail")->isEnabled());
    }
    menu.hide();
}

INSTANTIATE_TEST_SUITE_P(Commands, ListKeyTest, ::testing::ValuesIn(kListKeyRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListKeysTest, MenuKeyBringsAFarRowIntoView)
{
    for (int i = 0; i < 200; ++i)
        AddItem(std::to_string(i + 1) + " u" + std::to_string(i));
    PublishItems();
    ShowForm();
    auto& list = Get<QTreeView>("ListView1");
    SelectRow(150);
    ASSERT_FALSE(form().IsRowOnScreen(150));
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Menu);
    auto& menu = Get<QMenu>("PopupMenu1");
    EXPECT_TRUE(form().IsRowOnScreen(150));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.pos(), RowPoint(150));
    menu.hide();
}

TEST_F(ListKeysTest, MenuKeyWithoutASelectionOpensAtTheListsCorner)
{
    AddItem("1 a");
    PublishItems();
    ShowForm();
    auto& list = Get<QTreeView>("ListView1");
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_F10, Qt::ShiftModifier);
    auto& menu = Get<QMenu>("PopupMenu1");
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.pos(), list.viewport()->mapToGlobal(QPoint(0, 0)));
    EXPECT_FALSE(form().findChild<QAction*>("MenuItem_RetrEmail")->isEnabled());
    menu.hide();
}

TEST_F(ListKeysTest, EnterElsewhereLeavesTheSelectedRowAlone)
{
    AddItem("1 a", TopAnswer("Subject: a"));
    PublishItems();
    ShowForm();
    SelectRow(0);
    uitest::ModalRecorder boxes;
    for (const char* field : {"LabeledEdit_Port", "LabeledEdit_UserID", "ComboBox_Server"}) {
        Get<QWidget>(field).setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ShiftModifier);
    }
    EXPECT_TRUE(Started().empty());
    EXPECT_EQ(boxes.seen(), QStringList{});
}

// ---- what the sessions ask of the window -----------------------------------------------

struct PasswordRow {
    const char* name;
    const char* typed; // nullptr: the prompt is cancelled
    std::string expected;
};

const PasswordRow kPasswordRows[] = {
    {"TypedTextComesBack", "s3cret pass", "s3cret pass"},
    {"JapaneseIsUtf8", "パスワード", "\xe3\x83\x91\xe3\x82\xb9\xe3\x83\xaf\xe3\x83\xbc\xe3\x83\x89"},
    {"CancelGivesEmpty", nullptr, ""},
};

class PasswordTest : public FormTest, public ::testing::WithParamInterface<PasswordRow> {};

TEST_P(PasswordTest, MaskedPromptWithCaptionAndText)
{
    QString caption;
    QString label;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    const char* typed = GetParam().typed;
    bool saveOffered = true;
    uitest::AnswerNextModal<TPasswordDlg>([&](TPasswordDlg& d) {
        caption = d.windowTitle();
        label = d.labelText();
        echo = d.textEchoMode();
        saveOffered = d.findChild<QCheckBox*>("CheckBox_SaveToKeyring")->isChecked();
        if (typed == nullptr) {
            d.reject();
            return;
        }
        d.setTextValue(QString::fromUtf8(typed));
        d.accept();
    });
    const std::string got = form().PromptPassword({"localhost", 110, "user"}, "パスワード", "通信にSSLは用いません").str();
    EXPECT_EQ(got, GetParam().expected);
    EXPECT_EQ(caption, QString::fromUtf8("パスワード"));
    EXPECT_EQ(label, QString::fromUtf8("通信にSSLは用いません"));
    EXPECT_EQ(echo, QLineEdit::Password);
    EXPECT_FALSE(saveOffered) << "saving to the keyring is off until the user asks for it";
}

INSTANTIATE_TEST_SUITE_P(SessionUi, PasswordTest, ::testing::ValuesIn(kPasswordRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordPrompt, WidgetsDescribeThemselvesAndTheLabelNamesTheField)
{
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
    EXPECT_EQ(dialog.findChild<QLabel*>("PromptLabel")->buddy(), widgets[1]);
    auto* box = dialog.findChild<QCheckBox*>("CheckBox_SaveToKeyring");
    EXPECT_EQ(box->text(), QString::fromUtf8("パスワードをキーリングに保存"));
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->toolTip().isEmpty());
    // Tab goes from the field to the check box, then to the buttons (the
    // sign-in widgets between them stay hidden for a host without a profile).
    QWidget* next = widgets[1]->nextInFocusChain();
    while (next != nullptr && next != box && (!next->isVisibleTo(&dialog) || !(next->focusPolicy() & Qt::TabFocus)))
        next = next->nextInFocusChain();
    EXPECT_EQ(next, box);
}

class SaveDialogTest : public FormTest {
protected:
    // What the dialog's Save button does.
    static void PressSave(QFileDialog& d) { QMetaObject::invokeMethod(&d, "accept", Qt::DirectConnection); }
    // What typing a name into the dialog's name field does.
    void TypeName(QFileDialog& d, const char* name)
    {
        d.setDirectory(dir.path());
        auto* edit = d.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromUtf8(name));
    }

    QTemporaryDir dir;
    QString In(const char* name) { return QDir(dir.path()).filePath(QString::fromUtf8(name)); }
};

TEST_F(SaveDialogTest, ProposesTheNameAndGivesTheChosenPathWithEml)
{
    QString proposed;
    uitest::AnswerNextModal<QFileDialog>([&](QFileDialog& d) {
        if (auto* edit = d.findChild<QLineEdit*>("fileNameEdit"))
            proposed = edit->text();
        TypeName(d, "保存先");
        PressSave(d);
    });
    const auto chosen = form().AskSaveFileName("会議の件.eml");
    EXPECT_EQ(proposed, QString::fromUtf8("会議の件.eml"));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(QString::fromStdString(*chosen), In("保存先.eml"));
}

TEST_F(SaveDialogTest, CancelGivesNothing)
{
    uitest::AnswerNextModal<QFileDialog>([](QFileDialog& d) { d.reject(); });
    EXPECT_FALSE(form().AskSaveFileName("a.eml").has_value());
}

TEST_F(SaveDialogTest, AnExistingFileIsReplacedOnlyAfterConfirmation)
{
    QFile existing(In("old.eml"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    BoxSeen refused;
    BoxSeen confirmed;
    bool stayedOpenAfterNo = false;
    uitest::AnswerNextModal<QFileDialog>([&](QFileDialog& d) {
        TypeName(d, "old.eml");
        uitest::AnswerNextBox(refused, QMessageBox::No);
        PressSave(d);
        stayedOpenAfterNo = d.isVisible();
        uitest::AnswerNextBox(confirmed, QMessageBox::Yes);
        PressSave(d);
    });
    const auto chosen = form().AskSaveFileName("old.eml");
    EXPECT_TRUE(refused.shown);
    EXPECT_TRUE(stayedOpenAfterNo);
    EXPECT_TRUE(confirmed.shown);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(QString::fromStdString(*chosen), In("old.eml"));
}

struct YesNoRow {
    const char* name;
    QMessageBox::StandardButton press;
    bool expected;
};

class YesNoTest : public FormTest, public ::testing::WithParamInterface<YesNoRow> {};

TEST_P(YesNoTest, QuestionBoxWithItsCaption)
{
    BoxSeen box;
    uitest::AnswerNextBox(box, GetParam().press);
    const bool answer = form().AskYesNo("保存したフォルダを開きますか？", "電子メールファイル(*.eml)の保存");
    EXPECT_EQ(answer, GetParam().expected);
    EXPECT_EQ(box.text, QString::fromUtf8("保存したフォルダを開きますか？"));
    EXPECT_EQ(box.title, QString::fromUtf8("電子メールファイル(*.eml)の保存"));
    EXPECT_EQ(box.icon, QMessageBox::Question);
    EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
}

INSTANTIATE_TEST_SUITE_P(SessionUi, YesNoTest,
                         ::testing::Values(YesNoRow{"YesIsTrue", QMessageBox::Yes, true},
                                           YesNoRow{"NoIsFalse", QMessageBox::No, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, ApplicationErrorShowsTheTextAsGiven)
{
    BoxSeen box;
    uitest::AnswerNextBox(box);
    form().ShowApplicationError("Unable to create file \"/no/such/dir/a.eml\"");
    EXPECT_EQ(box.text, "Unable to create file \"/no/such/dir/a.eml\"");
}

TEST_F(FormTest, OpenFolderAndSelectHandsThePathToTheOpener)
{
    std::vector<std::string> asked;
    form().SetFolderOpenerForTest([&](const std::string& path) {
        asked.push_back(path);
        return path != "/tmp/x.eml";
    });
    EXPECT_TRUE(form().OpenFolderAndSelect("/tmp/メール.eml"));
    EXPECT_FALSE(form().OpenFolderAndSelect("/tmp/x.eml"));
    EXPECT_EQ(asked, (std::vector<std::string>{"/tmp/メール.eml", "/tmp/x.eml"}));
}

} // namespace
