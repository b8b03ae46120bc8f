// TForm1's several accounts: the account chooser, the schedule controls,
// the background checks (ui::AccountChecks), their notifications and the
// tray. A person with one account and no schedule sees the window as it
// was: the chooser appears with a second account, the schedule's line once
// a schedule is on, and closing quits unless a tray keeps checks going.

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <optional>
#include <system_error>

#include "mail/login.h"
#include "mail/store.h"
#include "ui/autostart.h"
#include "ui/form1.h"
#include "ui/list_model.h"
#include "ui/message_box.h"
#include "ui/modal_queue.h"
#include "ui/notifier.h"
#include "ui/tray.h"
#include "ui/utf8.h"
#include "ui/widget_names.h"
#include "ui_Form1.h"

namespace {

// How often the schedule's line is brought up to date.
constexpr int kScheduleLabelMs = 1000;
// The chooser sits between the user id and the login modes.
constexpr QRect kAccountComboGeometry{238, 48, 70, 26};
constexpr QRect kRemoveButtonGeometry{310, 48, 22, 26};

// Empty until SetCheckOptionsForTest fills it, and SetUpAccounts then falls back to default
// options. The options are copied when a window is set up, so a later change does not reach a
// window that already has its checks.
std::optional<ui::AccountChecks::Options>& TestCheckOptions()
{
    static std::optional<ui::AccountChecks::Options> options;
    return options;
}

using ui::Named;

} // namespace

void TForm1::SetCheckOptionsForTest(ui::AccountChecks::Options options) { TestCheckOptions() = std::move(options); }

// The order matters. The accounts are loaded first because both sets of controls are filled from
// them, and checks_ exists before anything that asks it for a schedule or a count. The signals are
// connected before SetAccounts, which may start a check at once, so nothing that check reports is
// lost.
void TForm1::SetUpAccounts()
{
    accounts_ = ui::LoadAccounts();
    checks_ = std::make_unique<ui::AccountChecks>(TestCheckOptions().value_or(ui::AccountChecks::Options{}), this);
    notifier_ = new ui::Notifier(QDBusConnection::sessionBus(), this);
    ui::ConnectNotifications(*checks_, *notifier_);
    AddAccountControls();
    AddScheduleControls();
    // While a command runs, the status bar belongs to that command, and a background check's
    // progress is dropped instead of queued.
    connect(checks_.get(), &ui::AccountChecks::Progress, this, [this](const QString&, const QString& text) {
        if (!commandRunning_)
            ui_->StatusBar1->showMessage(text);
    });
    // Checks run for accounts that may not be the one shown, so the message starts with the
    // account's key. The label is updated even when a running command keeps the message back.
    connect(checks_.get(), &ui::AccountChecks::Failed, this, [this](const QString& key, const QString& text) {
        if (!commandRunning_)
            ui_->StatusBar1->showMessage(key + QStringLiteral(": ") + text);
        UpdateScheduleLabel();
    });
    connect(checks_.get(), &ui::AccountChecks::Arrived, this, &TForm1::CheckArrived);
    connect(checks_.get(), &ui::AccountChecks::Finished, this, &TForm1::CheckEnded);
    connect(checks_.get(), &ui::AccountChecks::LoginDelaySeen, this, &TForm1::LoginDelaySeen);
    connect(notifier_, &ui::Notifier::Activated, this, &TForm1::RaiseAt);
    SetUpTray();
    // A damaged entry is said in the status bar, never in a box, where the
    // checks' progress does not cover it.
    if (!accounts_.notes.isEmpty()) {
        auto* notes = Named(new QLabel(accounts_.notes.join(QStringLiteral(" ")), ui_->StatusBar1), "Label_AccountNotes");
        ui_->StatusBar1->addWidget(notes);
    }
    checks_->SetAccounts(accounts_.accounts); // the check at start-up, where a schedule is on
    UpdateScheduleLabel();
}

// ComboBox_Account (shown once there are two accounts) and the button that
// removes the shown account.
void TForm1::AddAccountControls()
{
    auto* combo = Named(new QComboBox(this), "ComboBox_Account");
    combo->setGeometry(kAccountComboGeometry);
    combo->setAccessibleName(QString::fromUtf8("アカウント"));
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The closed combo is only 70 pixels wide. Its drop-down list gets a width of its own so that
    // longer account names can be read there.
    combo->view()->setMinimumWidth(260);
    auto* remove = Named(new QToolButton(this), "Button_RemoveAccount");
    remove->setText(QString::fromUtf8("×"));
    remove->setAccessibleName(QString::fromUtf8("アカウントを削除"));
    remove->setToolTip(remove->accessibleName());
    remove->setGeometry(kRemoveButtonGeometry);
    setTabOrder(ui_->LabeledEdit_UserID, combo);
    setTabOrder(combo, remove);
    // FillAccountCombo looks up both the combo and the remove button by object name, so both must
    // exist and be named before this call.
    FillAccountCombo();
    // `activated` comes only from a choice the person makes. Setting the index from code, as
    // FillAccountCombo does, therefore never switches the account.
    connect(combo, &QComboBox::activated, this, &TForm1::ChooseAccount);
    connect(remove, &QToolButton::clicked, this, &TForm1::AskRemoveShownAccount);
}

// "すべて受信", "自動で受信する" with its minutes, at the right of the bottom
// panel; Label_Schedule at the right of the status bar.
void TForm1::AddScheduleControls()
{
    auto* row = Named(new QWidget(ui_->Panel1), "Panel_Schedule");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* all = Named(new QPushButton(QString::fromUtf8("すべて受信"), row), "Button_ReceiveAll");
    auto* on = Named(new QCheckBox(QString::fromUtf8("自動で受信する"), row), "CheckBox_Schedule");
    auto* minutes = Named(new QSpinBox(row), "SpinBox_ScheduleMinutes");
    // The range comes before the value, since a spin box clamps a value to the range it has at
    // that moment.
    minutes->setRange(mail::kScheduleMinMinutes, mail::kScheduleMaxMinutes);
    minutes->setValue(mail::kScheduleOfferedMinutes);
    minutes->setSuffix(QString::fromUtf8(" 分"));
    minutes->setAccessibleName(QString::fromUtf8("受信の間隔（分）"));
    layout->addWidget(all);
    layout->addWidget(on);
    layout->addWidget(minutes);
    // After the login modes, last in the tab order.
    setTabOrder(all, on);
    setTabOrder(on, minutes);
    const QSize size = row->sizeHint();
    // First placement, 8 pixels from the right edge of a 640 pixel width and centred in a height
    // of 42. A row of 300 by 28 lands at x = 640 - 300 - 8 = 332 and y = (42 - 28) / 2 = 7.
    row->setGeometry(640 - size.width() - 8, (42 - size.height()) / 2, size.width(), size.height());
    // The row keeps to the panel's right edge as the window is resized.
    auto* follow = new QTimer(this);
    // Polls the panel's width and moves the row only when its right margin is no longer 8 pixels.
    // With a panel 900 wide and a row 300 wide, x becomes 592. On a panel too narrow for the row,
    // x stops at 0, so the row's left end stays in view.
    connect(follow, &QTimer::timeout, row, [row, panel = ui_->Panel1] {
        if (row->x() + row->width() + 8 != panel->width())
            row->move(std::max(0, panel->width() - row->width() - 8), row->y());
    });
    follow->start(200);
    auto* label = Named(new QLabel(ui_->StatusBar1), "Label_Schedule");
    // A permanent widget is not hidden by showMessage, so the schedule stays readable while status
    // texts come and go.
    ui_->StatusBar1->addPermanentWidget(label);
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, &TForm1::UpdateScheduleLabel);
    tick->start(kScheduleLabelMs);
    // value() gives a default account when `current` is out of range, so an empty list needs no
    // check here. The call comes before ScheduleEdited is connected, and filling the controls does
    // not count as an edit.
    ShowScheduleOf(accounts_.accounts.value(accounts_.current));
    // The fields are remembered first, so an account that has only been typed in so far takes part
    // in the check as well.
    connect(all, &QPushButton::clicked, this, [this] {
        RememberShownAccount();
        checks_->CheckAll();
    });
    connect(on, &QCheckBox::toggled, this, &TForm1::ScheduleEdited);
    connect(minutes, &QSpinBox::valueChanged, this, &TForm1::ScheduleEdited);
}

// Rebuilds the chooser from accounts_ and puts it on accounts_.current. It is also the way to undo
// a choice that was refused. The chooser and the remove button are shown only from two accounts
// on.
void TForm1::FillAccountCombo()
{
    auto* combo = findChild<QComboBox*>(QStringLiteral("ComboBox_Account"));
    // clear() and addItem() move the current index while the list is being rebuilt. The blocker
    // keeps those passing states from any listener.
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const ui::Account& account : accounts_.accounts)
        combo->addItem(ui::DisplayName(account), ui::AccountKey(account));
    combo->setCurrentIndex(accounts_.accounts.isEmpty() ? -1 : accounts_.current);
    const bool several = accounts_.accounts.size() > 1;
    combo->setVisible(several);
    findChild<QToolButton*>(QStringLiteral("Button_RemoveAccount"))->setVisible(several);
}

// A snapshot of the fields, which need not match any remembered account. Schedule and login delay
// are left at their defaults, so the result must not be written over a remembered entry as a
// whole. RememberShownAccount copies only the login mode into an existing one.
ui::Account TForm1::ShownAccount() const
{
    ui::Account account;
    account.server = ui_->ComboBox_Server->currentText().trimmed();
    account.port = mail::PortFromText(ui_->LabeledEdit_Port->text().toStdString(), 995);
    account.user = ui_->LabeledEdit_UserID->text();
    // checkedId() is -1 when no button is checked, and that becomes mode 0.
    account.loginMode = std::max(protocolGroup_->checkedId(), 0);
    return account;
}

// Returns -1 when no remembered account has this key. An index goes stale once an account is
// removed, so signals and queued boxes carry the key and look the index up when they need it.
int TForm1::IndexOf(const QString& key) const
{
    for (int i = 0; i < accounts_.accounts.size(); ++i)
        if (ui::AccountKey(accounts_.accounts[i]) == key)
            return i;
    return -1;
}

// Called when a command runs: the fields become the current account, a new
// one when no remembered account has this server, port and user.
void TForm1::RememberShownAccount()
{
    // The list no longer counts as a view of the store, so CheckEnded will not replace a command's
    // rows when a background check finishes. This happens even if the fields turn out to be
    // unusable below.
    showingStore_ = false;
    const ui::Account fields = ShownAccount();
    if (fields.server.isEmpty())
        return;
    int i = IndexOf(ui::AccountKey(fields));
    if (i < 0) {
        // With the list full, the new account is not remembered. `current` stays where it was and
        // nothing is saved.
        if (accounts_.accounts.size() >= ui::kMaxAccounts)
            return;
        // A new entry takes its schedule from the controls on screen. An entry that already exists
        // keeps its own schedule and login delay.
        ui::Account added = fields;
        added.schedule = {findChild<QCheckBox*>(QStringLiteral("CheckBox_Schedule"))->isChecked(),
                          findChild<QSpinBox*>(QStringLiteral("SpinBox_ScheduleMinutes"))->value()};
        accounts_.accounts.append(added);
        i = static_cast<int>(accounts_.accounts.size()) - 1;
    }
    accounts_.accounts[i].loginMode = fields.loginMode;
    accounts_.current = i;
    SaveAccountList();
    FillAccountCombo();
    checks_->SetAccounts(accounts_.accounts);
}

void TForm1::ChooseAccount(int index)
{
    // The combo already shows the person's choice by now. Refilling it puts it back on
    // accounts_.current, so picking the second account during a command jumps back to the first.
    if (index < 0 || index >= accounts_.accounts.size() || commandRunning_)
        return FillAccountCombo();
    accounts_.current = index;
    const ui::Account& account = accounts_.accounts[index];
    // The form's fields come first, because UpdateScheduleLabel and the stored rows go by what the
    // form shows.
    ShowAccountFields(account);
    ShowScheduleOf(account);
    SaveAccountList();
    ShowStoredRows(account);
    // Cleared before the total is taken, so the tray's number no longer includes the account just
    // opened.
    checks_->ClearNew(ui::AccountKey(account));
    if (tray_)
        tray_->SetNewCount(checks_->TotalNewCount());
    UpdateScheduleLabel();
}

// A server found among the presets is selected, and another one is put in as free text. A login
// mode without a button leaves the checked button as it is.
void TForm1::ShowAccountFields(const ui::Account& account)
{
    const int preset = ui_->ComboBox_Server->findText(account.server);
    if (preset >= 0)
        ui_->ComboBox_Server->setCurrentIndex(preset);
    else
        ui_->ComboBox_Server->setEditText(account.server);
    ui_->LabeledEdit_Port->setText(QString::number(account.port));
    ui_->LabeledEdit_UserID->setText(account.user);
    if (QAbstractButton* mode = protocolGroup_->button(account.loginMode))
        mode->setChecked(true);
}

// The account's fields are the form's now: its stored messages are listed
// as at start, off the window's thread.
void TForm1::ShowStoredRows(const ui::Account& account)
{
    Q_UNUSED(account);
    // The former account's rows go at once. The stored ones arrive later from another thread, and
    // until then the list must not show messages of a different account.
    ReplaceRows({});
    LoadStoredRows();
    showingStore_ = true;
}

void TForm1::ShowScheduleOf(const ui::Account& account)
{
    auto* on = findChild<QCheckBox*>(QStringLiteral("CheckBox_Schedule"));
    auto* minutes = findChild<QSpinBox*>(QStringLiteral("SpinBox_ScheduleMinutes"));
    // Without the blockers, setChecked would call ScheduleEdited while the spin box still held the
    // former account's minutes. Going from an account with 15 minutes to one with 60, it would
    // save 15 for the new one. As `account` may refer into accounts_, setValue below would then
    // read 15 too.
    const QSignalBlocker quietOn(on);
    const QSignalBlocker quietMinutes(minutes);
    on->setChecked(account.schedule.enabled);
    minutes->setValue(account.schedule.minutes);
}

// The check box or the minutes changed: the shown account remembers them.
void TForm1::ScheduleEdited()
{
    // The entry is found through the fields, not accounts_.current, since the person may have
    // typed another server or user after choosing an account.
    const int i = IndexOf(ui::AccountKey(ShownAccount()));
    if (i < 0) {
        RememberShownAccount(); // a new account takes the controls' values
        return UpdateScheduleLabel();
    }
    accounts_.accounts[i].schedule = {findChild<QCheckBox*>(QStringLiteral("CheckBox_Schedule"))->isChecked(),
                                      findChild<QSpinBox*>(QStringLiteral("SpinBox_ScheduleMinutes"))->value()};
    SaveAccountList();
    // Updated before Tick, so the tick already works with the edited schedule.
    checks_->UpdateAccount(accounts_.accounts[i]);
    checks_->Tick();
    UpdateScheduleLabel();
}

// Runs once a second and after events that may change the text. It goes by the form's fields, so a
// server or user being typed that matches no known schedule clears the label.
void TForm1::UpdateScheduleLabel()
{
    auto* label = findChild<QLabel*>(QStringLiteral("Label_Schedule"));
    if (label == nullptr || !checks_)
        return;
    const QString key = ui::AccountKey(ShownAccount());
    const mail::CheckSchedule* schedule = checks_->Schedule(key);
    // Nothing is said of a schedule never switched on and never run.
    const bool quiet = schedule == nullptr
                       || (schedule->State() == mail::ScheduleState::kOff && !schedule->LastCheck());
    // A schedule that is now off but has checked before still gets its status text.
    label->setText(quiet ? QString() : checks_->StatusText(key));
}

void TForm1::AskRemoveShownAccount()
{
    const int i = accounts_.current;
    if (i < 0 || i >= accounts_.accounts.size() || commandRunning_)
        return;
    // The box may wait behind others, and the list can change meanwhile. Key and name are copied
    // here, and RemoveAccount looks the key up again.
    const QString key = ui::AccountKey(accounts_.accounts[i]);
    const QString name = ui::DisplayName(accounts_.accounts[i]);
    boxes_->Push([this, key, name](std::function<void()> done) {
        auto* box = new QMessageBox(QMessageBox::Question, QGuiApplication::applicationDisplayName(),
                                    QString::fromUtf8("アカウント %1 を削除します。受信済みのメールをこのコンピューターに残しますか？")
                                        .arg(name),
                                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, ui::BoxOwner(this));
        box->setObjectName(QStringLiteral("RemoveAccountQuestion"));
        box->setAccessibleDescription(box->objectName());
        // The name comes from account data. As plain text, any markup in it is shown literally.
        box->setTextFormat(Qt::PlainText);
        box->button(QMessageBox::Yes)->setText(QString::fromUtf8("残す"));
        box->button(QMessageBox::No)->setText(QString::fromUtf8("削除する"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Yes keeps the stored mail and No deletes it, as the relabelled buttons say. Cancel
        // leaves the account alone. done() is called after each of these answers, so the queue
        // learns that this box is over.
        connect(box, &QMessageBox::finished, this, [this, box, key, done](int) {
            const QAbstractButton* clicked = box->clickedButton();
            if (clicked == box->button(QMessageBox::Yes) || clicked == box->button(QMessageBox::No))
                RemoveAccount(key, clicked == box->button(QMessageBox::Yes));
            done();
        });
        box->open();
    });
}

void TForm1::RemoveAccount(const QString& key, bool keepStore)
{
    const int i = IndexOf(key);
    if (i < 0)
        return;
    // Taken out by value, because the entry is still needed below to work out its store folder.
    const ui::Account removed = accounts_.accounts.takeAt(i);
    accounts_.current = 0;
    checks_->SetAccounts(accounts_.accounts); // its check ends first: the store is free
    notifier_->Withdraw(key);
    if (!keepStore) {
        // With an error_code, remove_all reports a failure without throwing, and the account
        // leaves the list in either case.
        std::error_code ec;
        std::filesystem::remove_all(checks_->StoreRoot() / mail::StoreFolderName(ui::MailAccountOf(removed)), ec);
    }
    SaveAccountList();
    FillAccountCombo();
    // Puts the first remaining account into the form. If a command is running, ChooseAccount only
    // refreshes the chooser.
    if (!accounts_.accounts.isEmpty())
        ChooseAccount(0);
}

// The tray shows one total over the accounts, so the news of the single check is not looked at.
void TForm1::CheckArrived(const ui::CheckNews&)
{
    if (tray_)
        tray_->SetNewCount(checks_->TotalNewCount());
}

// The list is reloaded only if it shows a store, the form's account is the one whose check ended,
// and no command runs. If account B ends while A is shown, only the label is updated.
void TForm1::CheckEnded(const QString& key)
{
    const int shown = IndexOf(ui::AccountKey(ShownAccount()));
    if (showingStore_ && shown >= 0 && ui::AccountKey(accounts_.accounts[shown]) == key && !commandRunning_)
        ShowStoredRows(accounts_.accounts[shown]);
    UpdateScheduleLabel();
}

void TForm1::LoginDelaySeen(const QString& key, int seconds)
{
    const int i = IndexOf(key);
    if (i < 0)
        return;
    // Written with the next save, not now: a settings write waits for the
    // disk, and a LOGIN-DELAY not written is only learnt again.
    accounts_.accounts[i].loginDelaySeconds = seconds;
    accountsUnsaved_ = true;
}

// Writes the whole list, so login delays learnt since the last save go out with it and the mark
// can be cleared.
void TForm1::SaveAccountList()
{
    ui::SaveAccounts(accounts_);
    accountsUnsaved_ = false;
}

// During a command the window is raised but the account stays as it is.
void TForm1::RaiseAt(const QString& key)
{
    if (const int i = IndexOf(key); i >= 0 && !commandRunning_) {
        FillAccountCombo();
        ChooseAccount(i);
        // ChooseAccount does not move the combo, because a person's choice has already done so.
        // Called from code, it needs this refill to show the new current account.
        FillAccountCombo();
    }
    showNormal();
    raise();
    activateWindow();
}

// ---- the tray ---------------------------------------------------------------

void TForm1::SetUpTray()
{
    // Null when there is no tray. Code that uses tray_ tests for that first.
    tray_ = ui::Tray::Create(QGuiApplication::windowIcon());
    if (!tray_)
        return;
    connect(tray_.get(), &ui::Tray::OpenRequested, this, [this] { RaiseAt(ui::AccountKey(ShownAccount())); });
    connect(tray_.get(), &ui::Tray::CheckNowRequested, this, [this] { checks_->CheckAll(); });
    connect(tray_.get(), &ui::Tray::QuitRequested, this, &TForm1::QuitFromTray);
    // Starting with the desktop (minimised, in the tray).
    auto* autostart = tray_->Menu()->addAction(QString::fromUtf8("ログイン時に起動する"));
    autostart->setObjectName(QStringLiteral("MenuItem_Autostart"));
    autostart->setCheckable(true);
    // Set before the signal is connected, so showing the present state does not write the
    // autostart setting again.
    autostart->setChecked(ui::AutostartEnabled());
    connect(autostart, &QAction::toggled, this, [this, autostart](bool on) {
        QString error;
        if (!ui::SetAutostart(on, QStringLiteral("quorvane"), &error)) {
            // Setting the box back would emit toggled again and start a second attempt in the
            // other direction.
            const QSignalBlocker quiet(autostart);
            autostart->setChecked(!on);
            ui_->StatusBar1->showMessage(error);
        }
    });
}

// One enabled schedule is enough, whichever account is shown. After QuitFromTray the answer is
// false.
bool TForm1::KeepCheckingInTray() const
{
    if (!tray_ || quitting_)
        return false;
    return std::any_of(accounts_.accounts.begin(), accounts_.accounts.end(),
                       [](const ui::Account& a) { return a.schedule.enabled; });
}

void TForm1::QuitFromTray()
{
    // Set before close(), since KeepCheckingInTray would otherwise still say true and the window
    // would only hide. quit() ends the program even if the window was already hidden.
    quitting_ = true;
    close();
    QCoreApplication::quit();
}
