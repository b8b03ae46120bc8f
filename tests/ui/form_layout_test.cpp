// The main window as laid out: caption, every control's kind, place, text and
// initial value, anchoring on resize, tab order, accessible descriptions,
// role and label relations.

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTreeView>
#include <functional>

#include "form_fixture.h"

namespace {

using uitest::FormTest;

// Three tests compare against this one string: the caption, the application's display name and the
// accessible name. A new caption therefore needs changing only here.
const QString kTitle = QString::fromUtf8("Quorvane で電子メール受信ソフトを作りませんか？");

TEST_F(FormTest, CaptionIsTheApplicationTitle)
{
    EXPECT_EQ(form().windowTitle(), kTitle);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), kTitle);
}

TEST_F(FormTest, OpensAtItsDesignedPlaceAndClientSize)
{
    ShowForm();
    // The place is the window's outer corner; the size is the client area's.
    EXPECT_EQ(form().pos(), QPoint(353, 148));
    EXPECT_EQ(form().size(), QSize(640, 496));
}

// ---- every control: kind, place (relative to its parent) and text ----------

struct ControlRow {
    // The object name that Get looks up. It also becomes the suffix of the generated test's name,
    // so it must be unique in the table and hold only letters, digits and underscores.
    const char* name;
    // Matched with QObject::inherits, so a subclass of the named Qt class passes too.
    const char* kind;
    QRect geometry;
    const char* text; // UTF-8; nullptr where the control has no text
    // Called only when `text` is not null. That is why the rows without text can leave it empty:
    // calling an empty std::function throws.
    std::function<QString(QWidget&)> textOf;
    bool growsWithText = false; // a label: its place is for a narrow 12-pixel font
};

// The cast is unchecked, so a row may use this reader only when its kind is QLabel; the same goes
// for LineText and QLineEdit.
QString LabelText(QWidget& w) { return static_cast<QLabel&>(w).text(); }
QString LineText(QWidget& w) { return static_cast<QLineEdit&>(w).text(); }

// The rectangles hold for the designed client size of 640 x 496, where the strips stack without a
// gap: the list ends at 96 + 334 = 430, the panel at 430 + 42 = 472 and the status bar at 472 + 24
// = 496. The layout, label and anchoring tests all read this table, so a new row is checked by
// each test whose conditions it meets.
const ControlRow kControls[] = {
    {"Label1", "QLabel", {16, 16, 67, 12}, "POP3 Server:", LabelText, true},
    {"ComboBox_Server", "QComboBox", {88, 8, 144, 26}, "pop.gmail.com",
     [](QWidget& w) { return static_cast<QComboBox&>(w).currentText(); }},
    {"LabeledEdit_Port", "QLineEdit", {264, 8, 56, 26}, "995", LineText},
    {"LabeledEdit_Port_EditLabel", "QLabel", {238, 15, 23, 12}, "Port:", LabelText, true},
    {"LabeledEdit_UserID", "QLineEdit", {56, 48, 176, 26}, "UserID", LineText},
    {"LabeledEdit_UserID_EditLabel", "QLabel", {12, 55, 41, 12}, "User ID:", LabelText, true},
    {"RadioGroup_Protocol", "QGroupBox", {336, 8, 297, 81}, "通信プロトコル",
     [](QWidget& w) { return static_cast<QGroupBox&>(w).title(); }},
    {"ListView1", "QTreeView", {0, 96, 640, 334}, nullptr, nullptr},
    {"Panel1", "QFrame", {0, 430, 640, 42}, nullptr, nullptr},
    {"Button_Update", "QPushButton", {8, 9, 99, 25}, "Update List",
     [](QWidget& w) { return static_cast<QPushButton&>(w).text(); }},
    {"StatusBar1", "QStatusBar", {0, 472, 640, 24}, "",
     [](QWidget& w) { return static_cast<QStatusBar&>(w).currentMessage(); }},
};

// Where a control should be. A label keeps its designed rectangle when its text
// fits; otherwise it grows to the left (keeping its right edge by the control
// it names) and evenly up and down, so that its text is never cut.
QRect ExpectedGeometry(const ControlRow& row, QWidget& w)
{
    if (!row.growsWithText)
        return row.geometry;
    // The size hint depends on the font in use, so the expected rectangle is worked out from the
    // live label and not from a fixed number.
    const QSize text = static_cast<QLabel&>(w).sizeHint();
    // Width and height grow independently; a text that is too tall but narrow enough changes only
    // the height.
    const int width = std::max(row.geometry.width(), text.width());
    const int height = std::max(row.geometry.height(), text.height());
    // Take "Port:" at {238, 15, 23, 12} with a size hint of 30 x 16. Then x is 238 + 23 - 30 =
    // 231, which keeps the right edge at 261, and y is (30 + 12 - 16) / 2 = 13, two pixels more
    // above and two below. With an odd difference in height the division drops the half pixel.
    return {row.geometry.x() + row.geometry.width() - width,
            (2 * row.geometry.y() + row.geometry.height() - height) / 2, width, height};
}

// FormTest already derives from ::testing::Test, so only the parameter interface is mixed in;
// TestWithParam would bring in a second Test base.
class ControlTest : public FormTest, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(ControlTest, HasItsKindPlaceAndText)
{
    const ControlRow& row = GetParam();
    // isVisible() is true only once the window itself is shown, so this has to come before the
    // checks.
    ShowForm();
    // Looked up as a plain QWidget, so that a control of the wrong class is reported by the kind
    // check with its real class name and not as a missing child.
    auto& w = Get<QWidget>(row.name);
    EXPECT_TRUE(w.inherits(row.kind)) << w.metaObject()->className();
    EXPECT_EQ(w.geometry(), ExpectedGeometry(row, w));
    EXPECT_TRUE(w.isVisible());
    if (row.text != nullptr) {
        EXPECT_EQ(row.textOf(w), QString::fromUtf8(row.text));
    }
}

// Names each test after its control, as in Form1/ControlTest.HasItsKindPlaceAndText/Label1, so a
// failure can be run again by itself.
INSTANTIATE_TEST_SUITE_P(Form1, ControlTest, ::testing::ValuesIn(kControls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, LabelsShowTheirWholeTextBesideTheirControl)
{
    for (const ControlRow& row : kControls) {
        if (!row.growsWithText)
            continue;
        auto& label = Get<QLabel>(row.name);
        const QRect r = label.geometry();
        EXPECT_EQ(r.right(), row.geometry.right()) << row.name;
        // Both sides are doubled whole numbers, so their difference is even and a bound of 1 asks
        // for equal centres. center() rounds as well: a label designed at y 15, height 12, covers
        // rows 15 to 26 with centre 20, and grown to height 16 at y 13 it covers 13 to 28, again
        // with centre 20.
        EXPECT_LE(std::abs(2 * r.center().y() - 2 * row.geometry.center().y()), 1) << row.name;
        // Measures the text itself, independently of the size hint on which ExpectedGeometry
        // relies.
        EXPECT_GE(r.width(), label.fontMetrics().horizontalAdvance(label.text())) << row.name;
    }
}

// A plain TEST, because FormTest builds its window before the test body runs, which would be too
// early for the font set here to be in force.
TEST(FormWithNarrowFont, LabelsKeepTheirDesignedRectangles)
{
    const QFont previous = QApplication::font();
    QFont narrow = previous;
    // Small enough for the label texts to fit their designed rectangles, which is the case where
    // no label grows.
    narrow.setPixelSize(7);
    QApplication::setFont(narrow);
    TForm1 form;
    // The font is application-wide, so it is put back as soon as the window is built, before a
    // failing ASSERT can leave the test.
    QApplication::setFont(previous);
    for (const ControlRow& row : kControls)
        if (row.growsWithText) {
            auto* label = form.findChild<QLabel*>(row.name);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->geometry(), row.geometry) << row.name;
        }
}

// ---- initial values and settings -------------------------------------------

TEST_F(FormTest, ServerComboIsEditableWithTwoPresetsFirstSelected)
{
    auto& combo = Get<QComboBox>("ComboBox_Server");
    EXPECT_TRUE(combo.isEditable());
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), "pop.gmail.com");
    EXPECT_EQ(combo.itemText(1), "outlook.office365.com");
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(combo.itemData(0, Qt::SizeHintRole).toSize().height(), 18);
    // Any typed host name is taken as it stands.
    combo.setEditText("pop.example.org");
    // For an editable combo box currentText() is what stands in its edit field, so a host name
    // that is not among the items is returned too.
    EXPECT_EQ(Get<QComboBox>("ComboBox_Server").currentText().toStdString(), "pop.example.org");
}

TEST_F(FormTest, LabelledEditsAreTiedToTheirLabels)
{
    EXPECT_EQ(Get<QLabel>("LabeledEdit_Port_EditLabel").buddy(), &Get<QLineEdit>("LabeledEdit_Port"));
    EXPECT_EQ(Get<QLabel>("LabeledEdit_UserID_EditLabel").buddy(), &Get<QLineEdit>("LabeledEdit_UserID"));
    EXPECT_EQ(Get<QLineEdit>("LabeledEdit_Port").text().toStdString(), "995");
    EXPECT_EQ(Get<QLineEdit>("LabeledEdit_UserID").text().toStdString(), "UserID");
}

TEST_F(FormTest, ProtocolGroupHasThreeItemsFirstSelected)
{
    const char* const texts[] = {"POP3サーバーに、APOPでログイン", "POP3（SSL）サーバーに、平文でログイン",
                                 "POP3（SSL）サーバーに、APOPでログイン"};
    const auto buttons = Get<QGroupBox>("RadioGroup_Protocol").findChildren<QRadioButton*>();
    // Fatal, because the loop and the click below index the buttons directly.
    ASSERT_EQ(buttons.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buttons[i]->text(), QString::fromUtf8(texts[i]));
        EXPECT_EQ(buttons[i]->isChecked(), i == 0);
    }
    // The group's ids match the numbers in the item names: Item0 has id 0, and after the second
    // button is clicked the checked id is 1.
    EXPECT_EQ(Get<QRadioButton>("RadioGroup_Protocol_Item0").group()->checkedId(), 0);
    // Choosing another login mode leaves the port as it is.
    buttons[1]->click();
    EXPECT_EQ(Get<QRadioButton>("RadioGroup_Protocol_Item0").group()->checkedId(), 1);
    EXPECT_EQ(Get<QLineEdit>("LabeledEdit_Port").text().toStdString(), "995");
}

TEST_F(FormTest, ListIsAnEmptyReadOnlySingleRowReport)
{
    auto& list = Get<QTreeView>("ListView1");
    // Fatal, because the model is dereferenced from here on.
    ASSERT_NE(list.model(), nullptr);
    EXPECT_EQ(list.model()->rowCount(), 0);
    const char* const titles[] = {"Subject", "From", "Date"};
    const int widths[] = {240, 160, 160};
    ASSERT_EQ(list.model()->columnCount(), 3);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(list.model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
        // The window is not shown in this test, so these are the widths as constructed. Together
        // they take 560 of the list's designed 640 pixels.
        EXPECT_EQ(list.header()->sectionSize(c), widths[c]);
    }
    EXPECT_FALSE(list.isHeaderHidden());
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list.editTriggers(), QAbstractItemView::NoEditTriggers);
    // Lets the view measure one row and use its height for the rest, which holds only while the
    // rows are equally high.
    EXPECT_TRUE(list.uniformRowHeights());
    EXPECT_FALSE(list.rootIsDecorated());
    // With this policy Qt answers a context-menu request by emitting customContextMenuRequested,
    // leaving it to the receiver to open a menu.
    EXPECT_EQ(list.contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(FormTest, PanelAndStatusBarSettings)
{
    auto& panel = Get<QFrame>("Panel1");
    EXPECT_EQ(panel.frameShape(), QFrame::Panel);
    EXPECT_EQ(panel.frameShadow(), QFrame::Raised);
    // The button's place is therefore relative to the panel: (8, 9) in kControls is (8, 430 + 9) =
    // (8, 439) in the window at its designed size.
    EXPECT_EQ(Get<QPushButton>("Button_Update").parentWidget(), &panel);
    auto& status = Get<QStatusBar>("StatusBar1");
    EXPECT_TRUE(status.isSizeGripEnabled());
    EXPECT_TRUE(status.currentMessage().isEmpty());
}

// The two items of the design, then the message window's.
TEST_F(FormTest, PopupMenuHoldsItsItemsInOrder)
{
    auto& menu = Get<QMenu>("PopupMenu1");
    const auto actions = menu.actions();
    // The three of the design, then the store's own after a separator.
    const std::pair<const char*, const char*> kItems[] = {
        {"MenuItem_RetrEmail", "電子メールを取得してファイルに保存"},
        {"MenuItem_ShowEmailHeader", "ヘッダ情報を表示"},
        {"MenuItem_ViewEmail", "メッセージを表示"},
        {"", ""},
        {"MenuItem_MoveToTrash", "ゴミ箱へ移動"},
        {"MenuItem_EmptyTrash", "ゴミ箱を空にする"},
        {"MenuItem_ExportMboxrd", "mboxrd に書き出す"},
        {"MenuItem_StoreSettings", "受信箱の設定…"},
    };
    // Fatal, because the loop indexes `actions` by the table's length. The cast is there because
    // Qt's sizes are signed and std::size is not.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(kItems)));
    for (std::size_t i = 0; i < std::size(kItems); ++i) {
        // An empty name in the table marks the separator, which must then have an empty object
        // name and text as well.
        EXPECT_EQ(actions[i]->isSeparator(), *kItems[i].first == '\0') << i;
        EXPECT_EQ(actions[i]->objectName(), kItems[i].first) << i;
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(kItems[i].second)) << i;
    }
}

TEST_F(FormTest, SaveDialogSettings)
{
    auto& save = Get<QFileDialog>("SaveDialog1");
    EXPECT_EQ(save.acceptMode(), QFileDialog::AcceptSave);
    // Qt adds this when the typed name has no suffix, so "letter" is saved as "letter.eml".
    EXPECT_EQ(save.defaultSuffix(), "eml");
    EXPECT_EQ(save.viewMode(), QFileDialog::Detail);
    EXPECT_TRUE(save.testOption(QFileDialog::DontUseNativeDialog));
    // The option is a negative one: being off means that the dialog asks before it replaces an
    // existing file.
    EXPECT_FALSE(save.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(save.isSizeGripEnabled());
    EXPECT_FALSE(save.isVisible());
    EXPECT_EQ(save.directory().absolutePath(), QDir::home().absolutePath()) << "not the folder the program was started in";
}

TEST_F(FormTest, ProgressDialogStartsHiddenWithResultZero)
{
    EXPECT_FALSE(dlg().isVisible());
    // A cancelled run leaves 2 here (see hostile_window_test.cpp), so the starting value must
    // differ from it.
    EXPECT_EQ(dlg().ModalResult(), 0);
}

// ---- anchoring ---------------------------------------------------------------

struct SizeRow {
    const char* name;
    int width;
    int height;
};

class AnchoringTest : public FormTest, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(AnchoringTest, ListFollowsAllSidesBottomStripStaysDown)
{
    const SizeRow& size = GetParam();
    ShowForm();
    form().resize(size.width, size.height);
    // Lets the layout work queued by the resize run before any geometry is read.
    QApplication::processEvents();
    const int w = size.width;
    const int h = size.height;
    // What remains between the 96 pixels above the list and the panel (42) and status bar (24)
    // below it. At 900 x 700 the list is 700 - 96 - 42 - 24 = 538 high, the panel starts at 634
    // and the status bar at 676.
    EXPECT_EQ(Get<QWidget>("ListView1").geometry(), QRect(0, 96, w, h - 96 - 42 - 24));
    EXPECT_EQ(Get<QWidget>("Panel1").geometry(), QRect(0, h - 24 - 42, w, 42));
    EXPECT_EQ(Get<QWidget>("StatusBar1").geometry(), QRect(0, h - 24, w, 24));
    // Unchanged at every size although the panel moves, since the place is relative to the panel.
    EXPECT_EQ(Get<QWidget>("Button_Update").geometry(), QRect(8, 9, 99, 25));
    for (const ControlRow& fixed : kControls) {
        // A string_view makes the comparisons below compare characters; on the bare pointers they
        // would compare addresses.
        const std::string_view name = fixed.name;
        if (name != "ListView1" && name != "Panel1" && name != "StatusBar1") {
            EXPECT_EQ(Get<QWidget>(fixed.name).geometry(), ExpectedGeometry(fixed, Get<QWidget>(fixed.name)))
                << fixed.name;
        }
    }
}

// "Smaller" is narrower than the protocol group's right edge (336 + 297 = 633), so it shows that
// the group is cut off and neither moved nor shrunk. "WiderOnly" keeps the designed height, so
// that only the width changes.
INSTANTIATE_TEST_SUITE_P(Form1, AnchoringTest,
                         ::testing::Values(SizeRow{"Larger", 900, 700}, SizeRow{"Smaller", 560, 330},
                                           SizeRow{"WiderOnly", 1000, 496}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- tab order -------------------------------------------------------------

// The named control that owns `w` (a radio button belongs to its group).
QString OwningControl(QWidget* w)
{
    static const QStringList kControlsTakingFocus = {"ComboBox_Server", "LabeledEdit_Port", "LabeledEdit_UserID",
                                                     "ListView1",       "Button_Update",    "Button_Receive",
                                                     "Button_AccountSetup", "RadioGroup_Protocol", "Button_ReceiveAll",
                                                     "CheckBox_Schedule",   "SpinBox_ScheduleMinutes"};
    // Climbs from the focused widget to the nearest listed ancestor, so a part inside a control,
    // such as the edit field of a combo box, counts as that control. A null widget skips the loop
    // and gives "(other)".
    for (; w != nullptr; w = w->parentWidget())
        if (kControlsTakingFocus.contains(w->objectName()))
            return w->objectName();
    return QStringLiteral("(other)");
}

TEST_F(FormTest, TabVisitsTheControlsInOrder)
{
    ShowForm();
    form().activateWindow();
    // Keyboard focus exists only in an active window; without this, focusWidget() could be null
    // when the keys are sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    Get<QWidget>("ComboBox_Server").setFocus();
    QStringList visited{OwningControl(QApplication::focusWidget())};
    // Eleven controls need at least eleven presses to come round to the first again; the other two
    // allow for a control with more than one stop.
    for (int i = 0; i < 13; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QString now = OwningControl(QApplication::focusWidget());
        // Several stops inside one control count as one visit.
        if (now != visited.last())
            visited << now;
    }
    // 受信 comes right after Update List, then the account set-up's button;
    // the schedule's controls come last; the account chooser is hidden with
    // one account.
    const QStringList expected = {"ComboBox_Server",     "LabeledEdit_Port",    "LabeledEdit_UserID",
                                  "ListView1",           "Button_Update",       "Button_Receive",
                                  "Button_AccountSetup", "RadioGroup_Protocol", "Button_ReceiveAll",
                                  "CheckBox_Schedule",   "SpinBox_ScheduleMinutes", "ComboBox_Server"};
    // Presses left over after the round has closed add further entries, so only the first twelve
    // are compared.
    EXPECT_EQ(visited.mid(0, expected.size()), expected);
}

TEST_F(FormTest, LabelsAndStatusBarTakeNoFocus)
{
    // NoFocus rules out focus by mouse click as well as by Tab, which the tab order test would not
    // notice.
    for (const char* name : {"Label1", "LabeledEdit_Port_EditLabel", "LabeledEdit_UserID_EditLabel", "StatusBar1"})
        EXPECT_EQ(Get<QWidget>(name).focusPolicy(), Qt::NoFocus) << name;
}

// ---- accessibility -----------------------------------------------------------

TEST_F(FormTest, EveryNamedWidgetDescribesItselfByItsName)
{
    // The menu and the save dialog are widgets too, so one lookup serves for all these names. The
    // menu items are QAction objects and are looked up separately below.
    const char* const names[] = {"Button_Update",
                                 "ComboBox_Server",
                                 "Label1",
                                 "LabeledEdit_Port",
                                 "LabeledEdit_Port_EditLabel",
                                 "LabeledEdit_UserID",
                                 "LabeledEdit_UserID_EditLabel",
                                 "ListView1",
                                 "Panel1",
                                 "PopupMenu1",
                                 "RadioGroup_Protocol",
                                 "RadioGroup_Protocol_Item0",
                                 "RadioGroup_Protocol_Item1",
                                 "RadioGroup_Protocol_Item2",
                                 "SaveDialog1",
                                 "StatusBar1"};
    EXPECT_EQ(form().objectName(), "Form1");
    EXPECT_EQ(form().accessibleDescription(), "Form1");
    for (const char* name : names) {
        auto& w = Get<QWidget>(name);
        EXPECT_EQ(w.accessibleDescription(), QString::fromLatin1(name));
        // Names stay Qt's to derive from labels and texts.
        EXPECT_TRUE(w.accessibleName().isEmpty()) << name;
    }
    EXPECT_NE(form().findChild<QAction*>("MenuItem_RetrEmail"), nullptr);
    EXPECT_NE(form().findChild<QAction*>("MenuItem_ShowEmailHeader"), nullptr);
}

TEST_F(FormTest, MainWindowIsAnAccessibleWindowNamedByItsCaption)
{
    // Qt keeps and owns the interface it returns, so the test must not delete it.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window) << "not a filler";
    EXPECT_EQ(window->text(QAccessible::Name), kTitle);
    EXPECT_EQ(window->text(QAccessible::Description), "Form1");
}

struct LabelRow {
    // Only the suffix of the test's name; `label` and `field` are the object names to look up.
    const char* name;
    const char* label;
    const char* field;
    const char* text;
};

// These texts also stand in kControls, so a change of wording has to be made in both tables.
const LabelRow kLabelRows[] = {
    {"ServerLabel", "Label1", "ComboBox_Server", "POP3 Server:"},
    {"PortLabel", "LabeledEdit_Port_EditLabel", "LabeledEdit_Port", "Port:"},
    {"UserIdLabel", "LabeledEdit_UserID_EditLabel", "LabeledEdit_UserID", "User ID:"},
};

class LabelRelationTest : public FormTest, public ::testing::WithParamInterface<LabelRow> {};

// What a screen reader reads before the field: the label's text, through the
// label-for / labelled-by relation that the buddy gives.
TEST_P(LabelRelationTest, LabelIsTheFieldsAccessibleLabel)
{
    auto& label = Get<QLabel>(GetParam().label);
    auto& field = Get<QWidget>(GetParam().field);
    EXPECT_EQ(label.buddy(), &field);
    // The argument states what the returned object is to the one asked: Label on the field gives
    // its label, and Labelled on the label, further down, gives the field. Checking both
    // directions shows that the relation can be followed from either end.
    const auto labels = QAccessible::queryAccessibleInterface(&field)->relations(QAccessible::Label);
    // Fatal, because first() must not be called on an empty list.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().first->object(), &label);
    EXPECT_EQ(labels.first().first->text(QAccessible::Name), QString::fromUtf8(GetParam().text));
    const auto labelled = QAccessible::queryAccessibleInterface(&label)->relations(QAccessible::Labelled);
    ASSERT_EQ(labelled.size(), 1);
    EXPECT_EQ(labelled.first().first->object(), &field);
}

INSTANTIATE_TEST_SUITE_P(Form1, LabelRelationTest, ::testing::ValuesIn(kLabelRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
