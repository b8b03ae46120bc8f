#include "ui/form1.h"

#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QCheckBox>
#include <QMessageBox>
#include <QTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>
#include <algorithm>
#include <iterator>

#include "base/secret.h"
#include "mail/login.h"
#include "mail/session.h"
#include "pop3/trace.h"
#include "ui/cancel_dlg.h"
#include "ui/find_bar.h"
#include "ui/folder_opener.h"
#include "ui/form_settings.h"
#include "ui/list_model.h"
#include "ui/list_sort_filter.h"
#include "ui/message_window.h"
#include "mail/save.h"
#include "ui/message_box.h"
#include "ui/password_dlg.h"
#include "ui/utf8.h"
#include "ui_Form1.h"

TForm1* Form1 = nullptr;

namespace {

constexpr QPoint kDesignedPosition{353, 148};
// A retrieval shows the progress dialog once it has run this long.
constexpr int kRetrievalDialogDelayMs = 1000;
// A run's statuses and rows are drawn at most this often: the window's work
// follows the screen, not the number of headers.
constexpr int kDrawIntervalMs = 30;
// A byte count in the dialog is announced to screen readers at most this
// often; the status bar shows every one.
constexpr qint64 kAnnounceIntervalMs = 3000;
// The header box shows at most this much of a header.
constexpr qsizetype kMaxHeaderBoxBytes = 64 * 1024;
constexpr int kServerListItemHeight = 18;

// What the Update command says about the dialog's final result.
struct FinalMessage {
    int result;
    const char* text;
};
constexpr FinalMessage kFinalMessages[] = {
    {mail::kResultCancel, "キャンセルされました"},
    {mail::kResultAbort, "Abortされました"},
};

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

// `text` cut to at most `maxBytes` at a UTF-8 character boundary.
std::string_view CutAtCharacter(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

} // namespace

// Marks a command as running for its lifetime and keeps "Update List" off.
class TForm1::CommandGuard {
public:
    explicit CommandGuard(TForm1& form) : form_(form)
    {
        form_.commandRunning_ = true;
        form_.ui_->Button_Update->setEnabled(false);
    }
    ~CommandGuard()
    {
        // A run that ended before its login was answered leaves a password.
        form_.keyringLogins_.Forget();
        form_.ui_->Button_Update->setEnabled(true);
        form_.commandRunning_ = false;
    }
    CommandGuard(const CommandGuard&) = delete;
    CommandGuard& operator=(const CommandGuard&) = delete;

private:
    TForm1& form_;
};

TForm1::TForm1(QWidget* parent)
    : QWidget(parent)
    , ui_(std::make_unique<Ui::TForm1>())
    , runs_{mail::UpdateListPlain, mail::UpdateListSsl, mail::RetrEmailPlain, mail::RetrEmailSsl}
    , folderOpener_(ui::OpenFolderAndSelectOnDesktop)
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
    // A run still going ends at once; its thread's end is bounded (a goodbye
    // of at most a second, the header cache written).
    if (run_ != nullptr)
        run_->Control().Cancel();
    LetGoOfRun();
    if (lastRunThread_.joinable())
        lastRunThread_.join();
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

    drawTimer_ = new QTimer(this);
    drawTimer_->setInterval(kDrawIntervalMs);
    connect(drawTimer_, &QTimer::timeout, this, [this] {
        if (run_ != nullptr)
            run_->Draw();
    });
    retrievalDialogTimer_ = new QTimer(this);
    retrievalDialogTimer_->setSingleShot(true);
    retrievalDialogTimer_->setInterval(kRetrievalDialogDelayMs);
    connect(retrievalDialogTimer_, &QTimer::timeout, this, &TForm1::ShowRetrievalDialog);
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
    SaveSettings();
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
    connect(ui_->MenuItem_RetrEmail, &QAction::triggered, this, &TForm1::MenuItem_RetrEmailClick);
    connect(ui_->MenuItem_ShowEmailHeader, &QAction::triggered, this, &TForm1::MenuItem_ShowEmailHeaderClick);
    // The third item, after the two of the popup menu's design.
    auto* view = new QAction(QString::fromUtf8("メッセージを表示"), ui_->PopupMenu1);
    view->setObjectName(QStringLiteral("MenuItem_ViewEmail"));
    ui_->PopupMenu1->addAction(view);
    connect(view, &QAction::triggered, this, &TForm1::MenuItem_ViewEmailClick);
    connect(ui_->PopupMenu1, &QMenu::aboutToShow, this, &TForm1::PopupMenu1Popup);
    connect(ui_->ListView1, &QWidget::customContextMenuRequested, this, &TForm1::ShowListMenu);
    ui_->ListView1->installEventFilter(this);
    ui_->ListView1->viewport()->installEventFilter(this);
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

void TForm1::SetMailRunsForTest(MailRuns runs) { runs_ = std::move(runs); }

void TForm1::SetFolderOpenerForTest(std::function<bool(const std::string&)> opener)
{
    folderOpener_ = std::move(opener);
}

// ---- feedback --------------------------------------------------------------

void TForm1::ShowStatus(std::string_view text)
{
    const QString status = FromUtf8(text);
    // Setting the text is what announces it to screen readers: a QLabel
    // without an accessible name of its own reports each new text as a name
    // change. CommentLabel must keep none.
    dialog_->CommentLabel()->setText(status);
    ui_->StatusBar1->showMessage(status);
    lastAnnouncedMs_ = QDateTime::currentMSecsSinceEpoch();
}

void TForm1::ShowProgress(std::string_view text)
{
    // A byte count changes ten times a second: the status bar shows each, the
    // dialog's label (which screen readers announce) one every few seconds.
    const QString progress = FromUtf8(text);
    ui_->StatusBar1->showMessage(progress);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - lastAnnouncedMs_ >= kAnnounceIntervalMs) {
        dialog_->CommentLabel()->setText(progress);
        lastAnnouncedMs_ = now;
    }
}

void TForm1::SetTrace(std::unique_ptr<pop3::Trace> trace) { trace_ = std::move(trace); }

void TForm1::ShowError(std::string_view text, int resultCode, std::string_view reason)
{
    HideRetrievalDialog();
    const QString prefix = resultCode == mail::kResultCancel ? QStringLiteral("Cancel: ") : QStringLiteral("ERROR: ");
    QString message = prefix + FromUtf8(text);
    if (!reason.empty())
        message += QStringLiteral("\n\n") + FromUtf8(reason);
    ui::ShowPlainMessage(ui::BoxOwner(this), message);
}

void TForm1::ShowApplicationError(std::string_view text)
{
    HideRetrievalDialog();
    ui::ShowPlainMessage(ui::BoxOwner(this), FromUtf8(text), QMessageBox::Critical);
}

int TForm1::ModalResult() { return dialog_->ModalResult(); }

void TForm1::SetModalResult(int result) { dialog_->SetModalResult(result); }

// ---- the form's fields -------------------------------------------------------

std::string TForm1::ServerText() { return ui_->ComboBox_Server->currentText().toStdString(); }

std::string TForm1::PortText() { return ui_->LabeledEdit_Port->text().toStdString(); }

std::string TForm1::UserIdText() { return ui_->LabeledEdit_UserID->text().toStdString(); }

int TForm1::ProtocolIndex() { return protocolGroup_->checkedId(); }

// ---- prompts and dialogs -----------------------------------------------------

base::Secret TForm1::PromptPassword(const mail::Account& account, std::string_view caption,
                                    std::string_view prompt)
{
    HideRetrievalDialog();
    ui::keyring::Stored stored = keyringLogins_.Recall(account);
    if (stored.lookup == ui::keyring::Lookup::kFound)
        return std::move(stored.password);
    TPasswordDlg dialog(ui::BoxOwner(this), FromUtf8(caption), FromUtf8(prompt),
                        stored.lookup == ui::keyring::Lookup::kMissing);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    base::Secret password = dialog.TakePassword();
    if (dialog.SaveToKeyring())
        keyringLogins_.SaveIfAccepted(account, password);
    return password;
}

mail::Credential TForm1::PromptCredential(const mail::Account& account, std::string_view caption,
                                          std::string_view prompt)
{
    HideRetrievalDialog();
    std::optional<mail::Credential> credential = oauthLogins_.SignInOrAsk(
        ui::BoxOwner(this), keyringLogins_, account, ProtocolIndex(), FromUtf8(caption), FromUtf8(prompt));
    return credential ? std::move(*credential) : mail::Credential{};
}

void TForm1::LoginFinished(const mail::Account& account, mail::LoginOutcome outcome)
{
    keyringLogins_.LoginFinished(account, outcome);
    oauthLogins_.LoginFinished(account, outcome);
}

std::optional<std::string> TForm1::AskSaveFileName(std::string_view proposedName)
{
    HideRetrievalDialog();
    retrievalDialogAllowed_ = false; // the transfer is over
    ui_->SaveDialog1->selectFile(FromUtf8(proposedName));
    if (ui_->SaveDialog1->exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = ui_->SaveDialog1->selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first().toStdString();
}

bool TForm1::AskYesNo(std::string_view text, std::string_view caption)
{
    HideRetrievalDialog();
    return ui::AskYesNoQuestion(ui::BoxOwner(this), FromUtf8(text), FromUtf8(caption));
}

bool TForm1::OpenFolderAndSelect(const std::string& path) { return folderOpener_(path); }

void TForm1::ShowMessage(std::shared_ptr<const mail::ShownMessage> message)
{
    HideRetrievalDialog();
    retrievalDialogAllowed_ = false; // the transfer is over
    ui::MessageWindowActions actions;
    actions.saveEml = [this, message] { SaveShownMessage(*message); };
    auto* window = new ui::TMessageWindow(message->parsed, std::move(actions), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

// The message window's "save": the same dialog and safe name as a retrieval,
// the bytes the window was given, the same atomic save.
void TForm1::SaveShownMessage(const mail::ShownMessage& message)
{
    const std::optional<std::string> path = AskSaveFileName(message.proposedName);
    if (!path)
        return;
    if (const std::optional<std::string> error = mail::SaveBytesToFile(message.bytes, *path))
        ShowApplicationError(*error);
}

// ---- the message list ----------------------------------------------------------

void TForm1::SetRowCount(int count) { listModel_->SetRowCount(count); }

void TForm1::ReplaceRows(std::vector<std::shared_ptr<mail::TViewItem>> rows)
{
    // No event between the two: the view must never ask for a row that is gone.
    ViewItems = std::move(rows);
    listModel_->SetRowCount(static_cast<int>(ViewItems.size()));
}

void TForm1::ReplaceRow(int row, std::shared_ptr<mail::TViewItem> item)
{
    if (row < 0 || static_cast<std::size_t>(row) >= ViewItems.size())
        return;
    ViewItems[static_cast<std::size_t>(row)] = std::move(item);
    if (IsRowOnScreen(row))
        listModel_->RowChanged(row);
}

void TForm1::RepaintList() { ui_->ListView1->viewport()->repaint(); }

void TForm1::RowChanged(int row) { listModel_->RowChanged(row); }

bool TForm1::IsRowOnScreen(int row)
{
    if (listSort_->Rearranges())
        return row >= 0 && row < listModel_->rowCount();
    // In viewport coordinates; the bottom edge is taken as exclusive.
    const QRect rect = ui_->ListView1->visualRect(listSort_->mapFromSource(listModel_->index(row, 0)));
    if (rect.isEmpty())
        return false;
    return rect.y() + rect.height() > 0 && rect.y() < ui_->ListView1->viewport()->height();
}

int TForm1::SelectedRow() const
{
    const QModelIndexList rows = ui_->ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : listSort_->mapToSource(rows.first()).row(); // a view row is no item index
}

std::shared_ptr<mail::TViewItem> TForm1::SelectedItem() const
{
    const int row = SelectedRow();
    if (row < 0 || static_cast<std::size_t>(row) >= ViewItems.size())
        return nullptr;
    return ViewItems[static_cast<std::size_t>(row)];
}

// ---- command handlers ----------------------------------------------------------

// ---- runs ------------------------------------------------------------------------

std::shared_ptr<ui::SessionRun> TForm1::StartRun(ui::SessionRun::Kind kind, ui::SessionRun::Body body)
{
    ui::RunFields fields{ServerText(), PortText(), UserIdText()};
    run_ = std::make_shared<ui::SessionRun>(kind, std::move(fields), *this, *this, this,
                                            [this](ui::SessionRun& run) { RunFinished(run); });
    lastRunThread_ = run_->Start(std::move(body), std::move(lastRunThread_));
    drawTimer_->start();
    return run_;
}

void TForm1::LetGoOfRun()
{
    if (run_ == nullptr)
        return;
    run_->Draw();
    run_->LetGo();
    run_.reset();
    drawTimer_->stop();
}

void TForm1::RunFinished(ui::SessionRun& run)
{
    if (&run != run_.get())
        return;
    if (run.RunKind() == ui::SessionRun::Kind::kUpdate) {
        dialog_->SetModalResult(run.FinalResult());
        return;
    }
    EndRetrieval();
}

void TForm1::WaitForRunsForTest()
{
    while (run_ != nullptr || commandRunning_)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (lastRunThread_.joinable())
        lastRunThread_.join();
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
    const auto count = std::count_if(ViewItems.begin(), ViewItems.end(), [](const auto& item) { return item->New; });
    QStringList parts{QString::fromUtf8("新着 %1 件").arg(count)};
    parts += serverNotices_;
    ui_->StatusBar1->showMessage(parts.join(QStringLiteral("　")));
}

void TForm1::ServerNotice(std::string_view text)
{
    const QString notice = FromUtf8(text);
    if (!serverNotices_.contains(notice))
        serverNotices_ << notice;
}


// ---- command handlers ----------------------------------------------------------

void TForm1::Button_UpdateClick()
{
    if (commandRunning_)
        return;
    SaveSettings();
    const CommandGuard guard(*this);
    serverNotices_.clear();
    QMetaObject::invokeMethod(this, &TForm1::WMUser, Qt::QueuedConnection);
    // Ends when the run does, or at once on a Cancel: the run then ends on
    // its own thread, unseen.
    const int result = dialog_->ShowModal();
    dialog_->SetCancelHandler({});
    if (result == mail::kResultCancel && run_ != nullptr)
        run_->Control().Cancel();
    LetGoOfRun();
    const auto* message = std::find_if(std::begin(kFinalMessages), std::end(kFinalMessages),
                                       [result](const FinalMessage& m) { return m.result == result; });
    if (message != std::end(kFinalMessages))
        ui::ShowPlainMessage(this, QString::fromUtf8(message->text));
    if (result == mail::kResultOk)
        ShowNewCount();
}

void TForm1::WMUser()
{
    const auto& update = mail::IsTlsIndex(ProtocolIndex()) ? runs_.updateSsl : runs_.updatePlain;
    const auto run = StartRun(ui::SessionRun::Kind::kUpdate, update);
    dialog_->SetCancelHandler([run] { run->Control().Cancel(); });
}

void TForm1::MenuItem_RetrEmailClick()
{
    StartRetrieval(mail::IsTlsIndex(ProtocolIndex()) ? runs_.retrSsl : runs_.retrPlain);
}

void TForm1::MenuItem_ViewEmailClick()
{
    StartRetrieval(mail::IsTlsIndex(ProtocolIndex()) ? mail::ViewEmailSsl : mail::ViewEmailPlain);
}

// Gmail marks a message retrieved by RETR as downloaded and, by the
// account's settings, may archive or delete its copy: said before the first
// retrieval from it, once a run of the program per account, until the person
// ticks "次回から表示しない". False when they chose not to go on.
bool TForm1::ToldAboutGmailRetrieval()
{
    if (!gmailNotice_ || QString::fromStdString(ServerText()).trimmed().toLower() != QStringLiteral("pop.gmail.com"))
        return true;
    const mail::Account account{ServerText(), mail::PortFromText(PortText(), 995), UserIdText()};
    const QString key = QStringLiteral("GmailRetrieval-") + QString::fromStdString(mail::AccountKeyText(account));
    if (gmailTold_.contains(key) || ui::NoticeDismissed(key))
        return true;
    QMessageBox box(QMessageBox::Information, QGuiApplication::applicationDisplayName(),
                    QString::fromUtf8("Gmail は POP3 で受信（RETR）したメッセージを「ダウンロード済み」にします。"
                                      "アカウントの設定によっては Gmail 側のコピーがアーカイブまたは削除され、"
                                      "次の一覧には表示されなくなります。続けますか？"),
                    QMessageBox::Ok | QMessageBox::Cancel, ui::BoxOwner(this));
    box.setObjectName(QStringLiteral("GmailRetrievalNotice"));
    box.setAccessibleDescription(box.objectName());
    box.setTextFormat(Qt::PlainText);
    auto* dontShow = new QCheckBox(QString::fromUtf8("次回から表示しない"), &box);
    dontShow->setObjectName(QStringLiteral("CheckBox_DontShowAgain"));
    dontShow->setAccessibleDescription(dontShow->objectName());
    box.setCheckBox(dontShow);
    if (box.exec() != QMessageBox::Ok)
        return false;
    gmailTold_.insert(key);
    if (dontShow->isChecked())
        ui::DismissNotice(key);
    return true;
}

void TForm1::StartRetrieval(
    const std::function<bool(mail::SessionUi&, const mail::TViewItem&, mail::RunControl&)>& retrieve)
{
    if (commandRunning_)
        return;
    std::shared_ptr<mail::TViewItem> item = SelectedItem();
    if (item == nullptr || !ToldAboutGmailRetrieval())
        return;
    SaveSettings();
    retrievalGuard_ = std::make_unique<CommandGuard>(*this);
    // The run keeps its item: a later list update does not take it away.
    StartRun(ui::SessionRun::Kind::kRetrieval,
             [retrieve, item](mail::SessionUi& ui, mail::TViewItems&, mail::RunControl& control) {
                 return retrieve(ui, *item, control);
             });
    retrievalDialogAllowed_ = true;
    retrievalDialogTimer_->start();
    dialog_->SetCancelHandler([this] { CancelRetrieval(); });
}

bool TForm1::Retrieving() const { return run_ != nullptr && run_->RunKind() == ui::SessionRun::Kind::kRetrieval; }

void TForm1::ShowRetrievalDialog()
{
    if (!Retrieving() || !retrievalDialogAllowed_ || retrievalDialogShown_)
        return;
    dialog_->ShowWithoutWaiting();
    retrievalDialogShown_ = true;
}

// Before a question or prompt the dialog goes, and its delay starts again.
void TForm1::HideRetrievalDialog()
{
    if (!Retrieving())
        return;
    if (retrievalDialogShown_)
        dialog_->hide();
    retrievalDialogShown_ = false;
    if (retrievalDialogAllowed_)
        retrievalDialogTimer_->start();
}

void TForm1::CancelRetrieval()
{
    if (!Retrieving())
        return;
    run_->Control().Cancel();
    EndRetrieval();
    ui::ShowPlainMessage(this, QString::fromUtf8(kFinalMessages[0].text));
}

void TForm1::EndRetrieval()
{
    retrievalDialogAllowed_ = false;
    retrievalDialogTimer_->stop();
    if (retrievalDialogShown_)
        dialog_->hide();
    retrievalDialogShown_ = false;
    dialog_->SetCancelHandler({});
    LetGoOfRun();
    retrievalGuard_.reset();
}

void TForm1::MenuItem_ShowEmailHeaderClick()
{
    const std::shared_ptr<mail::TViewItem> item = SelectedItem();
    if (item == nullptr)
        return;
    // A hostile header could be as long as the server likes: the box shows
    // its start and says so.
    const std::string text = item->Header.Text();
    const std::string_view shown = CutAtCharacter(text, kMaxHeaderBoxBytes);
    QString message = FromUtf8(shown);
    if (shown.size() < text.size())
        message += QStringLiteral("\n\n") + QString::fromUtf8("（ヘッダが長いため、最初の 64 KiB だけを表示しています）");
    ui::ShowPlainMessage(ui::BoxOwner(this), message);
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
}
