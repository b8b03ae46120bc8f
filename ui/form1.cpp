#include "ui/form1.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QActionGroup>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <algorithm>
#include <iterator>
#include <type_traits>
#include <variant>

#include "base/secret.h"
#include "base/utf.h"
#include "mail/login.h"
#include "mail/login_check.h"
#include "mail/receive.h"
#include "mail/row_texts.h"
#include "mail/stored_list.h"
#include "pop3/trace.h"
#include "ui/account_list.h"
#include "ui/account_setup_dlg.h"
#include "ui/cancel_dlg.h"
#include "ui/find_bar.h"
#include "ui/folder_opener.h"
#include "ui/form_settings.h"
#include "ui/list_model.h"
#include "ui/list_sort_filter.h"
#include "ui/message_date.h"
#include "ui/message_window.h"
#include "mail/save.h"
#include "ui/message_box.h"
#include "ui/modal_queue.h"
#include "ui/password_dlg.h"
#include "ui/tray.h"
#include "ui/store_settings_dlg.h"
#include "ui/utf8.h"
#include "ui_Form1.h"

namespace {

constexpr QPoint kDesignedPosition{353, 148};
// A byte count in the dialog is announced to screen readers at most this
// often; the status bar shows every one.
constexpr qint64 kAnnounceIntervalMs = 3000;
// The header box shows at most this much of a header.
constexpr qsizetype kMaxHeaderBoxBytes = 64 * 1024;
constexpr int kServerListItemHeight = 18;

// What the Update command says about the dialog's final result.
struct FinalMessage {
    mail::RunResult result;
    const char* text;
};
constexpr FinalMessage kFinalMessages[] = {
    {mail::RunResult::kCancelled, "キャンセルされました"},
    {mail::RunResult::kFailed, "Abortされました"},
};
// The dialog's result as it has always been numbered.
int DialogResultOf(mail::RunResult result)
{
    switch (result) {
    case mail::RunResult::kRunning:
        return 0;
    case mail::RunResult::kDone:
        return 1;
    case mail::RunResult::kCancelled:
        return 2;
    case mail::RunResult::kFailed:
        break;
    }
    return 3;
}

// What a double-click does, by the modifier keys held at that moment.
struct DblClickAction {
    Qt::KeyboardModifiers modifiers;
    void (TForm1::*handler)();
};
const DblClickAction kDblClickActions[] = {
    {Qt::NoModifier, &TForm1::MenuItem_RetrEmailClick},
    {Qt::ShiftModifier, &TForm1::MenuItem_ShowEmailHeaderClick},
};
constexpr Qt::KeyboardModifiers kCommandModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

using ui::FromUtf8;

// Accessibility reports a top-level plain QWidget as a filler; the main
// window is the application's frame.
QAccessibleInterface* MainWindowAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(TForm1::staticMetaObject.className()) && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

// The labels are laid out for a narrow 12-pixel font. With a wider or taller
// one they grow the way auto-sized labels do: to the left, keeping their right
// edge by the control they name, and evenly about their vertical centre.
void FitLabelToText(QLabel* label)
{
    const QRect designed = label->geometry();
    const QSize needed = label->sizeHint();
    const int width = std::max(designed.width(), needed.width());
    const int height = std::max(designed.height(), needed.height());
    const int twiceCentreY = 2 * designed.y() + designed.height();
    label->setGeometry(designed.x() + designed.width() - width, (twiceCentreY - height) / 2, width, height);
}

// ---- the store in the list ----------------------------------------------------

// How long the list waits for a cancelled receive's thread to let go of the
// store (its end is bounded: a goodbye of at most a second).
constexpr std::chrono::milliseconds kReceiveEndBound{3000};
// A receive's box names at most this many messages that failed.
constexpr std::size_t kMaxFailuresNamed = 20;

// Stored rows newest first: by the Date header, else the file's time.
void SortNewestFirst(mail::ListedMessages& rows)
{
    std::vector<std::pair<std::int64_t, std::shared_ptr<mail::ListedMessage>>> keyed;
    keyed.reserve(rows.size());
    for (auto& row : rows) {
        std::optional<std::int64_t> when;
        if (row->cells)
            when = ui::ParseMessageDate(std::string(row->cells->Date()));
        keyed.emplace_back(when.value_or(row->stored ? row->stored->fileTime : 0), std::move(row));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = std::move(keyed[i].second);
}

// A run's server rows followed by the stored messages it does not list, as
// the window's list (read on the run's thread).
void ShowWithStored(mail::Run& run, const mail::ListedMessages& server)
{
    mail::StoredRows stored = mail::ReadStoredRows({}, mail::AccountOfInputs(run.Inputs()));
    SortNewestFirst(stored.rows);
    run.ShowRows(mail::MergeStoredRows(server, stored.rows));
}

// The messages a receive decided, as server rows newest (highest number)
// first; a stored one's header comes from the store when merged.
mail::ListedMessages ServerRowsOf(const mail::ReceiveReport& report)
{
    std::vector<const mail::ReceivedMessage*> decided;
    for (const mail::ReceivedMessage& m : report.messages)
        decided.push_back(&m);
    const auto number = [](const mail::ReceivedMessage* m) { return std::strtoull(m->number.c_str(), nullptr, 10); };
    std::stable_sort(decided.begin(), decided.end(), [&](auto* a, auto* b) { return number(a) > number(b); });
    mail::ListedMessages rows;
    for (const mail::ReceivedMessage* m : decided)
        rows.push_back(std::make_shared<mail::ListedMessage>(m->number + " " + m->uid));
    return rows;
}

// The messages that failed (one box, the others were still received) and
// what the receive did, in the status bar.
void ReportReceived(mail::Run& run, const mail::ReceiveReport& report)
{
    const std::size_t failed = report.Count(mail::MessageFate::kFailed);
    std::string names;
    std::size_t named = 0;
    for (const mail::ReceivedMessage& m : report.messages)
        if (m.fate == mail::MessageFate::kFailed && named++ < kMaxFailuresNamed)
            names += mail::CutForDisplay(m.uid.substr(0, 70)) + ": " + mail::CutForDisplay(m.reason) + "\n";
    if (failed > kMaxFailuresNamed)
        names += "ほか " + std::to_string(failed - kMaxFailuresNamed) + " 件\n";
    if (failed > 0)
        run.ShowError("受信できなかったメッセージがあります（" + std::to_string(failed) + " 件）", mail::Severity::kNotice,
                      names);
    run.ShowStatus("受信 " + std::to_string(report.Count(mail::MessageFate::kStored)) + " 件（保存済み "
                   + std::to_string(report.Count(mail::MessageFate::kAlreadyStored)) + " 件、大きすぎて残したもの "
                   + std::to_string(report.Count(mail::MessageFate::kTooLarge)) + " 件、失敗 " + std::to_string(failed)
                   + " 件）");
}

// The current account's delete policy and size limit, as saved (ui/account_list.h).
mail::ReceiveOptions ReceiveOptionsOfCurrentAccount()
{
    mail::ReceiveOptions options;
    const ui::AccountList list = ui::LoadAccounts();
    if (list.accounts.isEmpty())
        return options;
    const ui::Account& account = list.accounts[std::clamp(list.current, 0, int(list.accounts.size()) - 1)];
    static constexpr std::pair<ui::DeletePolicy, mail::DeletePolicy> kPolicies[] = {
        {ui::DeletePolicy::kNever, mail::DeletePolicy::kNever},
        {ui::DeletePolicy::kAfterDays, mail::DeletePolicy::kAfterDays},
        {ui::DeletePolicy::kWhenDeletedHere, mail::DeletePolicy::kWhenDeletedHere},
    };
    for (const auto& [from, to] : kPolicies)
        if (from == account.deletePolicy)
            options.deletePolicy = to;
    options.deleteAfterDays = account.deleteAfterDays;
    options.maxMessageBytes = static_cast<std::uint64_t>(account.maxMessageMb) * 1'000'000;
    return options;
}

// Receives into the store, then lists the store and the server merged once
// the listing went through.
mail::RunResult ReceiveBody(mail::Run& run, const mail::ReceiveOptions& options)
{
    mail::ReceiveReport report;
    const mail::RunResult result = mail::Receive(run, options, report);
    if (run.Cancelled() || !report.error.empty()
        || (result != mail::RunResult::kDone && report.Count(mail::MessageFate::kFailed) == 0))
        return result;
    ReportReceived(run, report);
    ShowWithStored(run, ServerRowsOf(report));
    return result;
}

} // namespace

// Marks a command as running for its lifetime and keeps "Update List" off.
class TForm1::CommandGuard {
public:
    explicit CommandGuard(TForm1& form) : form_(form)
    {
        form_.commandRunning_ = true;
        form_.ui_->Button_Update->setEnabled(false);
        SetReceiveEnabled(false);
        ++form_.storeGeneration_; // the list a command shows wins over a store listing still read
    }
    ~CommandGuard()
    {
        // A run that ended before its login was answered leaves a password.
        form_.keyringLogins_.Forget();
        form_.ui_->Button_Update->setEnabled(true);
        SetReceiveEnabled(true);
        form_.commandRunning_ = false;
    }
    CommandGuard(const CommandGuard&) = delete;
    CommandGuard& operator=(const CommandGuard&) = delete;

private:
    void SetReceiveEnabled(bool enabled)
    {
        if (auto* receive = form_.findChild<QPushButton*>(QStringLiteral("Button_Receive")))
            receive->setEnabled(enabled);
    }

    TForm1& form_;
};

TForm1::TForm1(QWidget* parent)
    : QWidget(parent)
    , ui_(std::make_unique<Ui::TForm1>())
    , folderOpener_(ui::OpenFolderAndSelectOnDesktop)
    , dialog_(std::make_unique<TCancelDlg>())
{
    // Once per process, before any window is asked for its accessible interface.
    static const bool accessibleInstalled = (QAccessible::installFactory(MainWindowAccessible), true);
    Q_UNUSED(accessibleInstalled);
    ui_->setupUi(this);
    move(kDesignedPosition);
    FormCreate();
    ConnectHandlers();
}

TForm1::~TForm1()
{
    // A run still going ends at once (RunOwner waits for its bounded end).
    runs_.reset();
    if (storeLoader_.joinable())
        storeLoader_.join();
    FormDestroy();
}

void TForm1::FormCreate()
{
    setWindowTitle(QGuiApplication::applicationDisplayName());
    ViewItems.clear();

    listModel_ = new TMessageListModel(ViewItems, this);
    SetUpSortAndFind(); // ListView1 shows listModel_ through listSort_
    for (int c = 0; c < static_cast<int>(std::size(TMessageListModel::kColumns)); ++c)
        ui_->ListView1->header()->resizeSection(c, TMessageListModel::kColumns[c].width);

    protocolGroup_ = new QButtonGroup(this);
    protocolGroup_->addButton(ui_->RadioGroup_Protocol_Item0, 0);
    protocolGroup_->addButton(ui_->RadioGroup_Protocol_Item1, 1);
    protocolGroup_->addButton(ui_->RadioGroup_Protocol_Item2, 2);

    for (QLabel* label : {ui_->Label1, ui_->LabeledEdit_Port_EditLabel, ui_->LabeledEdit_UserID_EditLabel})
        FitLabelToText(label);

    // Saved mail lands in the user's home folder unless they choose another.
    ui_->SaveDialog1->setDirectory(QDir::homePath());

    for (int i = 0; i < ui_->ComboBox_Server->count(); ++i)
        ui_->ComboBox_Server->setItemData(i, QSize(0, kServerListItemHeight), Qt::SizeHintRole);
    ui_->ComboBox_Server->setCurrentIndex(0);
    LoadSettings();
    SetUpDateColumnMenu();
    RestoreWindowSettings();

    boxes_ = new ui::ModalQueue(this);
    runs_ = std::make_unique<ui::RunOwner>(*this, *dialog_, *boxes_);
    SetUpAccounts();
    LoadStoredRows();
}

// The designed values stand for any field the settings do not give.
void TForm1::LoadSettings()
{
    const ui::FormSettings loaded = ui::LoadFormSettings(
        {ui_->ComboBox_Server->currentText(), ui_->LabeledEdit_Port->text(), ui_->LabeledEdit_UserID->text(),
         std::max(protocolGroup_->checkedId(), 0)});
    const int preset = ui_->ComboBox_Server->findText(loaded.server);
    if (preset >= 0)
        ui_->ComboBox_Server->setCurrentIndex(preset);
    else
        ui_->ComboBox_Server->setEditText(loaded.server);
    ui_->LabeledEdit_Port->setText(loaded.port);
    ui_->LabeledEdit_UserID->setText(loaded.user);
    protocolGroup_->button(loaded.protocol)->setChecked(true);
}

void TForm1::SaveSettings() const
{
    ui::SaveFormSettings({ui_->ComboBox_Server->currentText(), ui_->LabeledEdit_Port->text(),
                          ui_->LabeledEdit_UserID->text(), protocolGroup_->checkedId()});
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (KeepCheckingInTray()) {
        RememberShownAccount();
        hide();
        event->ignore();
        return;
    }
    if (accountsUnsaved_) // first: the fields as typed are saved over its current account
        SaveAccountList();
    SaveSettings();
    SaveWindowSettings();
    QWidget::closeEvent(event);
}

void TForm1::FormDestroy()
{
    // The view must not ask for rows whose items are gone.
    listModel_->SetRowCount(0);
    ViewItems.clear();
}

void TForm1::ConnectHandlers()
{
    connect(ui_->Button_Update, &QPushButton::clicked, this, &TForm1::Button_UpdateClick);
    AddAccountSetupButton();
    AddReceiveButton();
    connect(ui_->MenuItem_RetrEmail, &QAction::triggered, this, &TForm1::MenuItem_RetrEmailClick);
    connect(ui_->MenuItem_ShowEmailHeader, &QAction::triggered, this, &TForm1::MenuItem_ShowEmailHeaderClick);
    // The third item, after the two of the popup menu's design.
    auto* view = new QAction(QString::fromUtf8("メッセージを表示"), ui_->PopupMenu1);
    view->setObjectName(QStringLiteral("MenuItem_ViewEmail"));
    ui_->PopupMenu1->addAction(view);
    connect(view, &QAction::triggered, this, &TForm1::MenuItem_ViewEmailClick);
    AddStoreMenuItems();
    connect(ui_->PopupMenu1, &QMenu::aboutToShow, this, &TForm1::PopupMenu1Popup);
    connect(ui_->ListView1, &QWidget::customContextMenuRequested, this, &TForm1::ShowListMenu);
    ui_->ListView1->installEventFilter(this);
    ui_->ListView1->viewport()->installEventFilter(this);
}

// "アカウントの設定", beside Update List in the bottom panel and after it in
// the tab order: proposes server, port, security and login mode for an
// address and fills the form's fields when the person accepts. Nothing is
// sent with a password until the person runs a command.
void TForm1::AddAccountSetupButton()
{
    auto* button = new QPushButton(QString::fromUtf8("アカウントの設定"), ui_->Panel1);
    button->setObjectName(QStringLiteral("Button_AccountSetup"));
    button->setAccessibleDescription(button->objectName());
    const QRect update = ui_->Button_Update->geometry();
    button->setGeometry(update.right() + 9, update.y(), std::max(update.width(), button->sizeHint().width()),
                        update.height());
    setTabOrder(ui_->Button_Update, button);
    connect(button, &QPushButton::clicked, this, &TForm1::OpenAccountSetup);
}

// "受信", between Update List and アカウントの設定 in the bottom panel and
// in the tab order; the set-up button moves right to make room.
void TForm1::AddReceiveButton()
{
    auto* button = new QPushButton(QString::fromUtf8("受信"), ui_->Panel1);
    button->setObjectName(QStringLiteral("Button_Receive"));
    button->setAccessibleDescription(button->objectName());
    const QRect update = ui_->Button_Update->geometry();
    button->setGeometry(update.right() + 9, update.y(), std::max(update.width(), button->sizeHint().width()),
                        update.height());
    setTabOrder(ui_->Button_Update, button);
    if (auto* setup = ui_->Panel1->findChild<QPushButton*>(QStringLiteral("Button_AccountSetup"))) {
        setup->move(button->geometry().right() + 9, update.y());
        setTabOrder(button, setup);
    }
    connect(button, &QPushButton::clicked, this, &TForm1::Button_ReceiveClick);
}

void TForm1::Button_ReceiveClick()
{
    if (commandRunning_)
        return;
    SaveSettings();
    commandGuard_ = std::make_unique<CommandGuard>(*this);
    serverNotices_.clear();
    receiving_ = true;
    dialog_->SetModalResult(0);
    runs_->Start(ui::RunKind::kUpdate, Inputs(),
                 [options = ReceiveOptionsOfCurrentAccount()](mail::Run& run) { return ReceiveBody(run, options); });
}

// Read off the window's thread (a header from each file); the window only
// takes the rows. The form's end waits for it.
void TForm1::LoadStoredRows(mail::ListedMessages server, bool afterReceive)
{
    if (storeLoader_.joinable())
        storeLoader_.join();
    const mail::Account account = mail::AccountOfInputs(Inputs());
    const int generation = storeGeneration_;
    storeLoader_ = std::thread([this, account, generation, server = std::move(server), afterReceive] {
        if (afterReceive)
            (void)mail::WaitForStoreFree({}, account, kReceiveEndBound);
        mail::StoredRows stored = mail::ReadStoredRows({}, account);
        SortNewestFirst(stored.rows);
        mail::ListedMessages rows = mail::MergeStoredRows(server, stored.rows);
        QMetaObject::invokeMethod(
            this,
            [this, rows = std::move(rows), error = std::move(stored.error), generation]() mutable {
                StoredRowsLoaded(std::move(rows), error, generation);
            },
            Qt::QueuedConnection);
    });
}

void TForm1::StoredRowsLoaded(mail::ListedMessages rows, const std::string& error, int generation)
{
    if (generation != storeGeneration_ || commandRunning_)
        return;
    if (!error.empty()) {
        ui_->StatusBar1->showMessage(FromUtf8(error));
        return;
    }
    const auto stored = std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row->stored.has_value(); });
    ReplaceRows(std::move(rows));
    if (stored > 0)
        ui_->StatusBar1->showMessage(QString::fromUtf8("保存済み %1 件").arg(stored));
}

void TForm1::AddStoreMenuItems()
{
    ui_->PopupMenu1->addSeparator();
    const struct {
        const char* text;
        const char* name;
        void (TForm1::*handler)();
    } kItems[] = {
        {"ゴミ箱へ移動", "MenuItem_MoveToTrash", &TForm1::MoveSelectedToTrash},
        {"ゴミ箱を空にする", "MenuItem_EmptyTrash", &TForm1::AskEmptyTrash},
        {"mboxrd に書き出す", "MenuItem_ExportMboxrd", &TForm1::ExportMboxrd},
        {"受信箱の設定…", "MenuItem_StoreSettings", &TForm1::OpenStoreSettings},
    };
    for (const auto& item : kItems) {
        auto* action = new QAction(QString::fromUtf8(item.text), ui_->PopupMenu1);
        action->setObjectName(QString::fromLatin1(item.name));
        ui_->PopupMenu1->addAction(action);
        connect(action, &QAction::triggered, this, item.handler);
    }
}

// The row leaves the list when the server no longer has it; otherwise it
// stays as a message on the server only.
void TForm1::MoveSelectedToTrash()
{
    const std::shared_ptr<mail::ListedMessage> item = SelectedItem();
    if (commandRunning_ || item == nullptr || !item->stored)
        return;
    if (const auto error = mail::MoveStoredToTrash({}, mail::AccountOfInputs(Inputs()), *item->stored))
        return ShowBox(FromUtf8(*error), QMessageBox::Critical);
    mail::ListedMessages rows;
    for (const auto& row : ViewItems) {
        if (row != item) {
            rows.push_back(row);
        } else if (row->onServer) {
            auto kept = std::make_shared<mail::ListedMessage>(*row);
            kept->stored.reset();
            rows.push_back(std::move(kept));
        }
    }
    ReplaceRows(std::move(rows));
    ui_->StatusBar1->showMessage(QString::fromUtf8("ゴミ箱へ移動しました"));
}

void TForm1::AskEmptyTrash()
{
    if (commandRunning_)
        return;
    boxes_->Push([this](std::function<void()> done) {
        ui::OpenYesNoQuestion(ui::BoxOwner(this),
                              QString::fromUtf8("ゴミ箱のメッセージをすべて削除します。元に戻せません。よろしいですか？"),
                              QString::fromUtf8("ゴミ箱を空にする"), [this, done](bool yes) {
                                  done();
                                  if (!yes || commandRunning_)
                                      return;
                                  if (const auto error = mail::EmptyStoredTrash({}, mail::AccountOfInputs(Inputs())))
                                      return ShowBox(FromUtf8(*error), QMessageBox::Critical);
                                  ui_->StatusBar1->showMessage(QString::fromUtf8("ゴミ箱を空にしました"));
                              });
    });
}

void TForm1::ExportMboxrd()
{
    if (commandRunning_)
        return;
    auto* dialog = new QFileDialog(this, QString::fromUtf8("mboxrd に書き出す"), QDir::homePath());
    dialog->setObjectName(QStringLiteral("SaveDialog_Mboxrd"));
    dialog->setAccessibleDescription(dialog->objectName());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->selectFile(QStringLiteral("quorvane.mbox"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        std::size_t count = 0;
        if (const auto error = mail::ExportStoredMboxrd({}, mail::AccountOfInputs(Inputs()), path.toStdString(), count))
            return ShowBox(FromUtf8(*error), QMessageBox::Critical);
        ui_->StatusBar1->showMessage(QString::fromUtf8("mboxrd に書き出しました: %1（%2 件）").arg(path).arg(count));
    });
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
}

void TForm1::OpenStoreSettings()
{
    SaveSettings(); // the list's current account is the form's
    ui::AccountList list = ui::LoadAccounts();
    if (list.accounts.isEmpty())
        return ShowBox(QString::fromUtf8("アカウントがありません。サーバーとユーザーIDを入力してください"));
    const int current = std::clamp(list.current, 0, int(list.accounts.size()) - 1);
    auto* dialog = new ui::StoreSettingsDlg(list.accounts[current].deletePolicy, list.accounts[current].deleteAfterDays,
                                            list.accounts[current].server, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog, current] {
        ui::AccountList now = ui::LoadAccounts();
        if (current >= now.accounts.size())
            return;
        now.accounts[current].deletePolicy = dialog->Policy();
        now.accounts[current].deleteAfterDays = dialog->Days();
        if (!ui::SaveAccounts(now))
            ShowBox(QString::fromUtf8("設定を保存できません"), QMessageBox::Critical);
    });
    dialog->open();
}

void TForm1::OpenAccountSetup()
{
    auto* dialog = new TAccountSetupDlg(this, ui_->LabeledEdit_UserID->text().contains(QLatin1Char('@'))
                                                  ? ui_->LabeledEdit_UserID->text()
                                                  : QString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &TAccountSetupDlg::ProposalAccepted, this, &TForm1::UseProposal);
    dialog->open();
}

void TForm1::UseProposal(const setup::Proposal& proposal)
{
    ui_->ComboBox_Server->setEditText(proposal.host);
    ui_->LabeledEdit_Port->setText(QString::number(proposal.port));
    ui_->LabeledEdit_UserID->setText(proposal.user);
    if (QAbstractButton* mode = protocolGroup_->button(proposal.loginMode))
        mode->setChecked(true);
    SaveSettings();
    ui_->StatusBar1->showMessage(QString::fromUtf8("アカウントの設定: %1（%2）").arg(proposal.host, proposal.source));
    // Once the set-up dialog has closed: a box over it would close with it.
    QTimer::singleShot(0, this, &TForm1::OfferLoginTest);
}

bool TForm1::OfferAccountSetupAtFirstStart()
{
    if (ui::HasStoredServer())
        return false;
    // After the window's show has been handled, and only over the window itself.
    QTimer::singleShot(0, this, [this] {
        if (!commandRunning_ && QApplication::activeModalWidget() == nullptr)
            OpenAccountSetup();
    });
    return true;
}

// ---- the login test after the set-up ---------------------------------------------

void TForm1::OfferLoginTest()
{
    boxes_->Push([this](std::function<void()> done) {
        ui::OpenYesNoQuestion(ui::BoxOwner(this),
                              QString::fromUtf8("この設定でログインできるか試しますか？\n\n"
                                                "接続、TLS、ログイン（パスワードを尋ねます）、CAPA、QUIT だけを行い、"
                                                "メールの一覧は取得しません。"),
                              QString::fromUtf8("ログインのテスト"), [this, done](bool yes) {
                                  done();
                                  if (yes)
                                      StartLoginTest();
                              });
    });
}

void TForm1::StartLoginTest()
{
    if (commandRunning_)
        return;
    SaveSettings();
    commandGuard_ = std::make_unique<CommandGuard>(*this);
    loginTest_ = std::make_shared<mail::LoginTestReport>();
    loginTestFailures_.clear();
    // The report is the run's until it ends, then the window's (RunEnded).
    runs_->Start(ui::RunKind::kUpdate, Inputs(),
                 [report = loginTest_](mail::Run& run) { return mail::TestLogin(run, *report); });
}

void TForm1::ShowLoginTestReport(mail::RunResult result)
{
    const std::shared_ptr<mail::LoginTestReport> report = std::move(loginTest_);
    // After a Cancel the run's thread may still be writing the report.
    if (result == mail::RunResult::kCancelled)
        return ShowBox(QString::fromUtf8("ログインのテストはキャンセルされました"));
    QString text = QString::fromUtf8("ログインのテスト: ") + FromUtf8(report->account) + QStringLiteral("\n\n")
                   + FromUtf8(mail::LoginTestSummary(*report));
    if (!loginTestFailures_.isEmpty())
        text += QStringLiteral("\n\n") + loginTestFailures_.join(QStringLiteral("\n\n"));
    loginTestFailures_.clear();
    ShowBox(text, report->login == mail::CheckState::kOk ? QMessageBox::Information : QMessageBox::Warning);
}

// ---- the window's shape ----------------------------------------------------------

void TForm1::RestoreWindowSettings()
{
    const ui::WindowSettings stored = ui::LoadWindowSettings();
    // A size is used only when the window fits the screen it opens on.
    const QScreen* screen = QGuiApplication::screenAt(pos());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (stored.size.isValid() && screen != nullptr
        && screen->availableGeometry().size().expandedTo(stored.size) == screen->availableGeometry().size())
        resize(stored.size.expandedTo(minimumSizeHint()));
    QHeaderView* header = ui_->ListView1->header();
    if (stored.columnWidths.size() == header->count())
        for (int c = 0; c < header->count(); ++c)
            header->resizeSection(c, stored.columnWidths[c]);
    listModel_->SetLocalDates(stored.localDates);
    for (QAction* action : dateColumnMenu_->actions())
        action->setChecked(action->data().toBool() == stored.localDates);
}

void TForm1::SaveWindowSettings() const
{
    ui::WindowSettings settings;
    settings.size = isMaximized() || isFullScreen() ? normalGeometry().size() : size();
    const QHeaderView* header = ui_->ListView1->header();
    for (int c = 0; c < header->count(); ++c)
        settings.columnWidths << header->sectionSize(c);
    settings.localDates = listModel_->LocalDates();
    ui::SaveWindowSettings(settings);
}

void TForm1::SetUpDateColumnMenu()
{
    struct DateMode {
        const char* name;
        const char* text;
        bool local;
    };
    static const DateMode kModes[] = {
        {"MenuItem_DateAsWritten", "日付をヘッダのとおりに表示", false},
        {"MenuItem_DateLocalTime", "日付をローカル時刻で表示", true},
    };
    dateColumnMenu_ = new QMenu(this);
    dateColumnMenu_->setObjectName(QStringLiteral("PopupMenu_ListHeader"));
    auto* group = new QActionGroup(dateColumnMenu_);
    for (const DateMode& mode : kModes) {
        QAction* action = dateColumnMenu_->addAction(QString::fromUtf8(mode.text));
        action->setObjectName(QLatin1String(mode.name));
        action->setCheckable(true);
        action->setChecked(!mode.local);
        action->setData(mode.local);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, local = mode.local] { listModel_->SetLocalDates(local); });
    }
    QHeaderView* header = ui_->ListView1->header();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, &TForm1::ShowDateColumnMenu);
}

void TForm1::ShowDateColumnMenu(const QPoint& pos)
{
    dateColumnMenu_->popup(ui_->ListView1->header()->mapToGlobal(pos));
}

void TForm1::ShowListMenu(const QPoint& pos)
{
    ui_->PopupMenu1->popup(ui_->ListView1->viewport()->mapToGlobal(pos));
}

// The keyboard's popup menu opens at the selected row (brought into view), or
// at the list's top left corner when no row is selected.
void TForm1::ShowListMenuAtRow()
{
    const QModelIndexList rows = ui_->ListView1->selectionModel()->selectedRows();
    QPoint pos(0, 0);
    if (!rows.isEmpty()) {
        ui_->ListView1->scrollTo(rows.first());
        pos = ui_->ListView1->visualRect(rows.first()).center();
    }
    ShowListMenu(pos);
}

bool TForm1::ListKeyPressed(const QKeyEvent& key)
{
    struct KeyAction {
        int key;
        Qt::KeyboardModifiers modifiers;
        void (TForm1::*handler)();
    };
    // Enter does what a double-click does, with the same modifier keys.
    static const KeyAction kKeyActions[] = {
        {Qt::Key_Return, Qt::NoModifier, &TForm1::MenuItem_RetrEmailClick},
        {Qt::Key_Enter, Qt::NoModifier, &TForm1::MenuItem_RetrEmailClick},
        {Qt::Key_Return, Qt::ShiftModifier, &TForm1::MenuItem_ShowEmailHeaderClick},
        {Qt::Key_Enter, Qt::ShiftModifier, &TForm1::MenuItem_ShowEmailHeaderClick},
        {Qt::Key_Menu, Qt::NoModifier, &TForm1::ShowListMenuAtRow},
        {Qt::Key_F10, Qt::ShiftModifier, &TForm1::ShowListMenuAtRow},
        {Qt::Key_Space, Qt::NoModifier, &TForm1::MenuItem_ViewEmailClick},
    };
    const Qt::KeyboardModifiers held = key.modifiers() & kCommandModifiers;
    for (const KeyAction& action : kKeyActions)
        if (action.key == key.key() && action.modifiers == held) {
            (this->*action.handler)();
            return true;
        }
    return false;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->ListView1 && event->type() == QEvent::KeyPress
        && ListKeyPressed(*static_cast<QKeyEvent*>(event)))
        return true;
    // Qt reports double-clicks of any button; only the left one on a row counts.
    if (watched == ui_->ListView1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && ui_->ListView1->indexAt(mouse->position().toPoint()).isValid())
            ListView1DblClick();
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::SetFolderOpenerForTest(std::function<bool(const std::string&)> opener)
{
    folderOpener_ = std::move(opener);
}

// ---- what a run shows ----------------------------------------------------------

void TForm1::DrawEvent(mail::RunEvent& event)
{
    std::visit(
        [this](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, mail::StatusEvent>)
                ShowStatus(FromUtf8(e.text));
            else if constexpr (std::is_same_v<E, mail::ProgressEvent>)
                ShowProgressEvent(e);
            else if constexpr (std::is_same_v<E, mail::FailureEvent>)
                ShowFailure(e);
            else if constexpr (std::is_same_v<E, mail::ApplicationErrorEvent>)
                ShowBox(FromUtf8(e.text), QMessageBox::Critical);
            else if constexpr (std::is_same_v<E, mail::NoticeEvent>)
                ServerNotice(FromUtf8(e.text));
            else if constexpr (std::is_same_v<E, mail::RowsEvent>)
                ReplaceRows(std::move(e.rows));
            else if constexpr (std::is_same_v<E, mail::RowEvent>)
                ReplaceRow(e.row, std::move(e.item));
            else if constexpr (std::is_same_v<E, mail::MessageEvent>)
                ShowMessage(std::move(e.message));
            else if constexpr (std::is_same_v<E, mail::LoginEvent>)
                LoginFinished(e.account, e.outcome);
        },
        event);
}

void TForm1::ShowStatus(const QString& status)
{
    // Setting the text is what announces it to screen readers: a QLabel
    // without an accessible name of its own reports each new text as a name
    // change. CommentLabel must keep none.
    dialog_->CommentLabel()->setText(status);
    ui_->StatusBar1->showMessage(status);
    lastAnnouncedMs_ = QDateTime::currentMSecsSinceEpoch();
}

void TForm1::ShowProgress(const QString& progress)
{
    // A byte count changes ten times a second: the status bar shows each, the
    // dialog's label (which screen readers announce) one every few seconds.
    ui_->StatusBar1->showMessage(progress);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - lastAnnouncedMs_ >= kAnnounceIntervalMs) {
        dialog_->CommentLabel()->setText(progress);
        lastAnnouncedMs_ = now;
    }
}

void TForm1::ShowProgressEvent(const mail::ProgressEvent& progress)
{
    if (progress.count && receiving_)
        dialog_->ShowCount(progress.count->done, progress.count->total);
    if (!progress.text.empty())
        ShowProgress(FromUtf8(progress.text));
}

void TForm1::SetTrace(std::unique_ptr<pop3::Trace> trace) { trace_ = std::move(trace); }

void TForm1::ShowFailure(const mail::FailureEvent& failure)
{
    const QString prefix = failure.severity == mail::Severity::kCancel ? QStringLiteral("Cancel: ")
                                                                        : QStringLiteral("ERROR: ");
    QString message = prefix + FromUtf8(failure.text);
    if (!failure.reason.empty())
        message += QStringLiteral("\n\n") + FromUtf8(failure.reason);
    // A login test says it all in its one summary at the end.
    if (loginTest_ != nullptr)
        return loginTestFailures_.append(message);
    ShowBox(message);
}

// Boxes come one after another, each over whatever is modal when it opens.
void TForm1::ShowBox(const QString& text, QMessageBox::Icon icon)
{
    boxes_->Push([this, text, icon](std::function<void()> done) {
        ui::OpenPlainMessage(ui::BoxOwner(this), text, icon, std::move(done));
    });
}

// ---- the form's fields -------------------------------------------------------

mail::RunInputs TForm1::Inputs() const
{
    mail::RunInputs in;
    in.server = ui_->ComboBox_Server->currentText().toStdString();
    in.port = ui_->LabeledEdit_Port->text().toStdString();
    in.user = ui_->LabeledEdit_UserID->text().toStdString();
    in.mode = mail::LoginModeOf(protocolGroup_->checkedId()).value_or(mail::LoginMode::kApop);
    in.caches = const_cast<mail::CacheStore*>(&caches_);
    in.trace = trace_.get();
    return in;
}

mail::LoginMode TForm1::CurrentLoginMode()
{
    return mail::LoginModeOf(protocolGroup_->checkedId()).value_or(mail::LoginMode::kApop);
}

// ---- questions -------------------------------------------------------------------

void TForm1::AskCredential(const mail::Account& account, const QString& caption, const QString& prompt,
                           ui::Reply<mail::Credential> reply)
{
    oauthLogins_.SignInOrAsk(ui::BoxOwner(this), keyringLogins_, account, protocolGroup_->checkedId(), caption, prompt,
                             [reply = std::move(reply)](std::optional<mail::Credential> credential) {
                                 reply(credential ? std::move(*credential) : mail::Credential{});
                             });
}

void TForm1::AskSaveName(const QString& proposedName, ui::Reply<std::optional<std::string>> reply)
{
    QFileDialog* dialog = ui_->SaveDialog1;
    dialog->selectFile(proposedName);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(dialog, &QDialog::finished, this, [dialog, connection, reply](int result) {
        QObject::disconnect(*connection);
        const QStringList chosen = dialog->selectedFiles();
        if (result != QDialog::Accepted || chosen.isEmpty())
            return reply(std::nullopt);
        reply(chosen.first().toStdString());
    });
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
}

void TForm1::AskYesNo(const QString& text, const QString& caption, ui::Reply<bool> reply)
{
    ui::OpenYesNoQuestion(ui::BoxOwner(this), text, caption, std::move(reply));
}

bool TForm1::OpenFolder(const std::string& path) { return folderOpener_(path); }

void TForm1::LoginFinished(const mail::Account& account, mail::LoginOutcome outcome)
{
    keyringLogins_.LoginFinished(account, outcome);
    oauthLogins_.LoginFinished(account, outcome);
    if (outcome == mail::LoginOutcome::kAccepted && checks_) // a stopped schedule resumes
        checks_->SignedIn(ui::AccountKey(ShownAccount()));
}

void TForm1::ShowMessage(std::shared_ptr<mail::ShownMessage> message)
{
    ui::MessageWindowActions actions;
    std::shared_ptr<const mail::ShownMessage> kept = message;
    actions.saveEml = [this, kept] { SaveShownMessage(kept); };
    // The parsed message moves into the window; the bytes stay for its save.
    auto* window = new ui::TMessageWindow(std::move(message->parsed), std::move(actions), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

// The message window's "save": the same dialog and safe name as a retrieval,
// the bytes the window was given, the same atomic save.
void TForm1::SaveShownMessage(const std::shared_ptr<const mail::ShownMessage>& message)
{
    boxes_->Push([this, message](std::function<void()> done) {
        AskSaveName(FromUtf8(message->proposedName), [this, message, done](std::optional<std::string> path) {
            done();
            if (!path)
                return;
            if (const std::optional<std::string> error = mail::SaveBytesToFile(message->bytes, *path))
                ShowBox(FromUtf8(*error), QMessageBox::Critical);
        });
    });
}

// ---- the message list ----------------------------------------------------------

void TForm1::ReplaceRows(mail::ListedMessages rows)
{
    // No event between the two: the view must never ask for a row that is gone.
    ViewItems = std::move(rows);
    listModel_->SetRowCount(static_cast<int>(ViewItems.size()));
}

void TForm1::ReplaceRow(std::size_t row, std::shared_ptr<mail::ListedMessage> item)
{
    if (row >= ViewItems.size())
        return;
    ViewItems[row] = std::move(item);
    listModel_->RowChanged(static_cast<int>(row));
}

int TForm1::SelectedRow() const
{
    const QModelIndexList rows = ui_->ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : listSort_->mapToSource(rows.first()).row(); // a view row is no item index
}

std::shared_ptr<mail::ListedMessage> TForm1::SelectedItem() const
{
    const int row = SelectedRow();
    if (row < 0 || static_cast<std::size_t>(row) >= ViewItems.size())
        return nullptr;
    return ViewItems[static_cast<std::size_t>(row)];
}

// ---- sort, find and what is new ------------------------------------------------

// The header's clicks cycle the sort (TListSortFilter::HeaderClicked); Ctrl+F
// opens the find bar below the list, which is hidden (so out of the tab
// order) until then and comes after the list in it when shown.
void TForm1::SetUpSortAndFind()
{
    listSort_ = new TListSortFilter(this);
    listSort_->setSourceModel(listModel_);
    ui_->ListView1->setModel(listSort_);
    QHeaderView* header = ui_->ListView1->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sectionClicked, listSort_, &TListSortFilter::HeaderClicked);
    connect(listSort_, &TListSortFilter::SortShown, header, &QHeaderView::setSortIndicator);

    findBar_ = new TFindBar(this);
    ui_->Form1Layout->insertWidget(ui_->Form1Layout->indexOf(ui_->ListView1) + 1, findBar_);
    setTabOrder(ui_->ListView1, findBar_->Edit());
    setTabOrder(findBar_->Edit(), findBar_->CloseButton());
    setTabOrder(findBar_->CloseButton(), ui_->Button_Update);
    connect(findBar_, &TFindBar::textChanged, listSort_, &TListSortFilter::SetFindText);
    connect(findBar_, &TFindBar::closed, this, [this] { ui_->ListView1->setFocus(Qt::OtherFocusReason); });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this, findBar_, &TFindBar::Open);
}

void TForm1::ShowNewCount()
{
    const auto count = std::count_if(ViewItems.begin(), ViewItems.end(), [](const auto& item) { return item->isNew; });
    QStringList parts{QString::fromUtf8("新着 %1 件").arg(count)};
    parts += serverNotices_;
    ui_->StatusBar1->showMessage(parts.join(QStringLiteral("　")));
}

void TForm1::ServerNotice(const QString& notice)
{
    if (!serverNotices_.contains(notice))
        serverNotices_ << notice;
}

// ---- command handlers ----------------------------------------------------------

void TForm1::Button_UpdateClick()
{
    if (commandRunning_)
        return;
    SaveSettings();
    RememberShownAccount();
    commandGuard_ = std::make_unique<CommandGuard>(*this);
    serverNotices_.clear();
    WMUser();
}

void TForm1::WMUser()
{
    dialog_->SetModalResult(0);
    runs_->Start(ui::RunKind::kUpdate, Inputs(), [](mail::Run& run) {
        mail::ListedMessages items; // the run's own; the window gets copies
        const mail::RunResult result = mail::UpdateList(run, items);
        if (result == mail::RunResult::kDone)
            ShowWithStored(run, items);
        return result;
    });
}

void TForm1::RunEnded(ui::RunKind kind, mail::RunResult result)
{
    commandGuard_.reset();
    dialog_->HideCount(); // the receive's bar shows only while it runs
    const bool received = std::exchange(receiving_, false);
    if (loginTest_ != nullptr)
        return ShowLoginTestReport(result);
    if (kind == ui::RunKind::kUpdate)
        dialog_->SetModalResult(DialogResultOf(result));
    // A cancelled receive lists nothing itself: what it stored joins the
    // last listing's server rows.
    if (received && result == mail::RunResult::kCancelled) {
        mail::ListedMessages server;
        std::copy_if(ViewItems.begin(), ViewItems.end(), std::back_inserter(server),
                     [](const auto& row) { return row->onServer && !row->uidlLine.empty(); });
        LoadStoredRows(std::move(server), true);
    }
    // A failed retrieval has said why already; a cancelled one says so.
    if (kind == ui::RunKind::kRetrieval && result != mail::RunResult::kCancelled)
        return;
    const auto* message = std::find_if(std::begin(kFinalMessages), std::end(kFinalMessages),
                                       [result](const FinalMessage& m) { return m.result == result; });
    if (message != std::end(kFinalMessages))
        ShowBox(QString::fromUtf8(message->text));
    if (result == mail::RunResult::kDone && !received)
        ShowNewCount();
}

// A stored row is saved or shown from the store, with no network.
void TForm1::MenuItem_RetrEmailClick()
{
    StartRetrieval([](mail::Run& run, const mail::ListedMessage& item) {
        return mail::RetrieveStoredOrServer(run, item, {});
    });
}

void TForm1::MenuItem_ViewEmailClick()
{
    StartRetrieval([](mail::Run& run, const mail::ListedMessage& item) {
        return mail::ViewStoredOrServer(run, item, {});
    });
}

void TForm1::StartRetrieval(std::function<mail::RunResult(mail::Run&, const mail::ListedMessage&)> body)
{
    if (commandRunning_)
        return;
    std::shared_ptr<mail::ListedMessage> item = SelectedItem();
    if (item == nullptr)
        return;
    // Held off from here: no second command while the notice is open.
    commandGuard_ = std::make_unique<CommandGuard>(*this);
    if (item->stored) // the store's copy: nothing is retrieved
        return StartRetrievalOf(std::move(item), std::move(body));
    TellAboutGmailRetrieval([this, item = std::move(item), body = std::move(body)]() mutable {
        StartRetrievalOf(std::move(item), std::move(body));
    });
}

void TForm1::StartRetrievalOf(std::shared_ptr<mail::ListedMessage> item,
                              std::function<mail::RunResult(mail::Run&, const mail::ListedMessage&)> body)
{
    SaveSettings();
    RememberShownAccount();
    // The run keeps its item: a later list update does not take it away.
    runs_->Start(ui::RunKind::kRetrieval, Inputs(),
                 [item = std::move(item), body = std::move(body)](mail::Run& run) { return body(run, *item); });
}

// Gmail marks a message retrieved by RETR as downloaded and, by the
// account's settings, may archive or delete its copy: said before the first
// retrieval from it, once a run of the program per account, until the person
// ticks "次回から表示しない". Nothing starts when they choose not to go on.
void TForm1::TellAboutGmailRetrieval(std::function<void()> then)
{
    const mail::RunInputs in = Inputs();
    const mail::Account account{in.server, mail::PortFromText(in.port, 995), in.user};
    const QString key = QStringLiteral("GmailRetrieval-") + QString::fromStdString(mail::AccountKeyText(account));
    if (QString::fromStdString(in.server).trimmed().toLower() != QStringLiteral("pop.gmail.com")
        || gmailTold_.contains(key) || ui::NoticeDismissed(key))
        return then();
    auto* box = new QMessageBox(QMessageBox::Information, QGuiApplication::applicationDisplayName(),
                                QString::fromUtf8("Gmail は POP3 で受信（RETR）したメッセージを「ダウンロード済み」にします。"
                                                  "アカウントの設定によっては Gmail 側のコピーがアーカイブまたは削除され、"
                                                  "次の一覧には表示されなくなります。続けますか？"),
                                QMessageBox::Ok | QMessageBox::Cancel, ui::BoxOwner(this));
    box->setObjectName(QStringLiteral("GmailRetrievalNotice"));
    box->setAccessibleDescription(box->objectName());
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    auto* dontShow = new QCheckBox(QString::fromUtf8("次回から表示しない"), box);
    dontShow->setObjectName(QStringLiteral("CheckBox_DontShowAgain"));
    dontShow->setAccessibleDescription(dontShow->objectName());
    box->setCheckBox(dontShow);
    connect(box, &QMessageBox::finished, this, [this, box, dontShow, key, then = std::move(then)](int) {
        if (box->clickedButton() != box->button(QMessageBox::Ok)) {
            commandGuard_.reset();
            return;
        }
        gmailTold_.insert(key);
        if (dontShow->isChecked())
            ui::DismissNotice(key);
        then();
    });
    box->show();
}

void TForm1::MenuItem_ShowEmailHeaderClick()
{
    const std::shared_ptr<mail::ListedMessage> item = SelectedItem();
    if (item == nullptr)
        return;
    // A hostile header could be as long as the server likes: the box shows
    // its start and says so.
    const std::string text = item->header.Text();
    const std::string_view shown = base::CutAtCharacter(text, kMaxHeaderBoxBytes);
    QString message = FromUtf8(shown);
    if (shown.size() < text.size())
        message += QStringLiteral("\n\n") + QString::fromUtf8("（ヘッダが長いため、最初の 64 KiB だけを表示しています）");
    ShowBox(message);
}

void TForm1::ListView1DblClick()
{
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers() & kCommandModifiers;
    for (const DblClickAction& action : kDblClickActions)
        if (action.modifiers == held) {
            (this->*action.handler)();
            return;
        }
}

void TForm1::PopupMenu1Popup()
{
    const bool rowSelected = SelectedRow() >= 0;
    ui_->MenuItem_RetrEmail->setEnabled(rowSelected);
    ui_->MenuItem_ShowEmailHeader->setEnabled(rowSelected);
    if (auto* view = ui_->PopupMenu1->findChild<QAction*>(QStringLiteral("MenuItem_ViewEmail")))
        view->setEnabled(rowSelected);
    const std::shared_ptr<mail::ListedMessage> item = SelectedItem();
    if (auto* trash = ui_->PopupMenu1->findChild<QAction*>(QStringLiteral("MenuItem_MoveToTrash")))
        trash->setEnabled(item != nullptr && item->stored.has_value());
}
