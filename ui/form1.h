#pragma once
// The main window: its controls, the message list, and the handlers that start
// the mail commands. Each command runs on a thread of its own (ui::RunOwner):
// the window draws what the run posts and answers its questions; the command
// logic itself lives in mail/.

#include <QMessageBox>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mail/cache_store.h"
#include "mail/run.h"
#include "mail/xdg_folders.h"
#include "ui/account_checks.h"
#include "ui/account_list.h"
#include "ui/keyring_logins.h"
#include "ui/oauth_prompt.h"
#include "ui/run_owner.h"

class QButtonGroup;
class QMenu;
class QTimer;
class TCancelDlg;
namespace pop3 {
class Trace;
}
class QKeyEvent;
class TMessageListModel;
class TListSortFilter;
class TFindBar;
namespace Ui {
class TForm1;
}
namespace ui {
class ModalQueue;
class Notifier;
class Tray;
}
namespace setup {
struct Proposal;
}
namespace mail {
struct LoginTestReport;
}

class TForm1 : public QWidget, public ui::RunWindow {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The progress dialog that list updates (and long retrievals) show.
    TCancelDlg& ProgressDialog() { return *dialog_; }
    // Starts writing a protocol trace (--trace); null stops it.
    void SetTrace(std::unique_ptr<pop3::Trace> trace);
    // True while a command runs: no second command starts meanwhile.
    bool CommandRunning() const { return commandRunning_; }
    // What "show in folder" calls (the desktop's file manager by default).
    void SetFolderOpenerForTest(std::function<bool(const std::string&)> opener);

    // The program's first start: when no server is stored yet, opens
    // "アカウントの設定" (without waiting) once the window has been shown, and
    // says true. The program's start calls it (ui::ShowMainWindow); a window
    // built without it never opens the set-up by itself.
    bool OfferAccountSetupAtFirstStart();

    // Shows "新着 N 件" in the status bar, N being the items marked new; the
    // list update shows it when it ends successfully.
    void ShowNewCount();

    // Several accounts and their background checks (form1_accounts.cpp).
    // The remembered accounts, the shown one current.
    const ui::AccountList& Accounts() const { return accounts_; }
    ui::AccountChecks& Checks() { return *checks_; }
    // True when the desktop has a tray and the icon is there.
    bool HasTray() const { return tray_ != nullptr; }
    // Shows the window at account `key` (a click on its notification).
    void RaiseAt(const QString& key);
    // What every TForm1 made afterwards checks with: a stand-in for the
    // desktop's keyring or a program clock, for tests.
    static void SetCheckOptionsForTest(ui::AccountChecks::Options options);

public slots:
    // Starts a list update with the progress dialog shown and returns; its
    // end reports a cancelled or aborted run.
    void Button_UpdateClick();
    // The list update itself: reads the form and starts the run.
    void WMUser();
    // Starts retrieving and saving the selected row's message and returns;
    // nothing without a row. Once it has run a moment it shows the progress
    // dialog, whose Cancel ends it at once.
    void MenuItem_RetrEmailClick();
    // Shows the selected row's stored header lines.
    void MenuItem_ShowEmailHeaderClick();
    // Retrieves the selected row's message as MenuItem_RetrEmailClick does and
    // shows it in a message window instead of saving it.
    void MenuItem_ViewEmailClick();
    // "受信": one run that brings every message the account's store lacks
    // into it (mail::Receive), then lists the store and the server merged.
    void Button_ReceiveClick();
    // By the modifier keys held now: none retrieves, Shift alone shows the header.
    void ListView1DblClick();
    // Enables the menu items exactly when a row is selected.
    void PopupMenu1Popup();

protected:
    // The list's double-clicks, and its keys: Enter retrieves the selected
    // row, Shift+Enter shows its header, Space shows the message, the Menu
    // key and Shift+F10 open the popup menu at it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Remembers the form's fields for the next run of the program. With a
    // tray and a schedule on, the window only hides and checks go on.
    void closeEvent(QCloseEvent* event) override;

private:
    class CommandGuard;

    // ui::RunWindow, on the window's thread.
    void DrawEvent(mail::RunEvent& event) override;
    // The password stored in the keyring for `account` without a prompt;
    // for a host with a sign-in profile in the TLS USER/PASS mode a token at
    // hand or the prompt with its sign-in button (ui::OAuthLogins);
    // otherwise the masked prompt, whose check box offers to store the typed
    // password once the server has accepted it.
    void AskCredential(const mail::Account& account, const QString& caption, const QString& prompt,
                       ui::Reply<mail::Credential> reply) override;
    void AskSaveName(const QString& proposedName, ui::Reply<std::optional<std::string>> reply) override;
    void AskYesNo(const QString& text, const QString& caption, ui::Reply<bool> reply) override;
    bool OpenFolder(const std::string& path) override;
    mail::LoginMode CurrentLoginMode() override;
    void RunEnded(ui::RunKind kind, mail::RunResult result) override;

    void FormCreate();
    void FormDestroy();
    void AddAccountSetupButton();
    // The store in the window (mail/stored_list.h).
    void AddReceiveButton();
    // Lists the account's stored messages after the rows of `server` (the
    // last listing's), read off the window's thread; dropped when a command
    // has started meanwhile.
    // `afterReceive`: first waits (bounded) for a receive still ending.
    void LoadStoredRows(mail::ListedMessages server = {}, bool afterReceive = false);
    void StoredRowsLoaded(mail::ListedMessages rows, const std::string& error, int generation);
    // The popup menu's store items: ゴミ箱へ移動, ゴミ箱を空にする (asked
    // first), mboxrd に書き出す and 受信箱の設定 (the delete policy).
    void AddStoreMenuItems();
    void MoveSelectedToTrash();
    void AskEmptyTrash();
    void ExportMboxrd();
    void OpenStoreSettings();
    void OpenAccountSetup();
    void UseProposal(const setup::Proposal& proposal);
    // After a proposal is used: asks whether to test the login, and runs
    // mail::TestLogin (connect, TLS, login, CAPA, QUIT; no listing) on a
    // yes; its end says in plain words what worked.
    void OfferLoginTest();
    void StartLoginTest();
    void ShowLoginTestReport(mail::RunResult result);
    // The window's size, the list's column widths and the Date column's
    // mode, as remembered; each restored only when it is sane.
    void RestoreWindowSettings();
    void SaveWindowSettings() const;
    // The list header's context menu: the Date column as written or in local time.
    void SetUpDateColumnMenu();
    void ShowDateColumnMenu(const QPoint& pos);
    void ConnectHandlers();
    void LoadSettings();
    void SaveSettings() const;
    bool ListKeyPressed(const QKeyEvent& key);
    void ShowListMenu(const QPoint& pos);
    void ShowListMenuAtRow();
    // The selected row as an index into ViewItems (the view's row mapped
    // back through the sort and filter); -1 when none.
    int SelectedRow() const;
    std::shared_ptr<mail::ListedMessage> SelectedItem() const;
    // What a run reads of the form, once, when it starts.
    mail::RunInputs Inputs() const;

    // What a run shows.
    void ShowStatus(const QString& text);
    void ShowProgress(const QString& text);
    // A progress event: a receive's count on the dialog's bar, its text as ShowProgress.
    void ShowProgressEvent(const mail::ProgressEvent& progress);
    void ShowFailure(const mail::FailureEvent& failure);
    void ShowBox(const QString& text, QMessageBox::Icon icon = QMessageBox::NoIcon);
    void ReplaceRows(mail::ListedMessages rows);
    void ReplaceRow(std::size_t row, std::shared_ptr<mail::ListedMessage> item);
    void ServerNotice(const QString& text);
    void LoginFinished(const mail::Account& account, mail::LoginOutcome outcome);
    // Opens a message window on `message` (not modal; it closes with the
    // program at the latest).
    void ShowMessage(std::shared_ptr<mail::ShownMessage> message);
    void SaveShownMessage(const std::shared_ptr<const mail::ShownMessage>& message);

    // Starts a retrieval of the selected row's message with `body`, after
    // the Gmail notice where it applies.
    void StartRetrieval(std::function<mail::RunResult(mail::Run&, const mail::ListedMessage&)> body);
    void StartRetrievalOf(std::shared_ptr<mail::ListedMessage> item,
                          std::function<mail::RunResult(mail::Run&, const mail::ListedMessage&)> body);
    // Gmail marks a retrieved message as downloaded: said before the first
    // retrieval from it; `then` runs when the person goes on.
    void TellAboutGmailRetrieval(std::function<void()> then);
    // Sort, find and what is new.
    void SetUpSortAndFind();
    TListSortFilter* listSort_ = nullptr;
    TFindBar* findBar_ = nullptr;

    std::unique_ptr<Ui::TForm1> ui_;
    mail::ListedMessages ViewItems;
    TMessageListModel* listModel_ = nullptr;
    QButtonGroup* protocolGroup_ = nullptr;
    std::function<bool(const std::string&)> folderOpener_;
    std::unique_ptr<TCancelDlg> dialog_;
    ui::ModalQueue* boxes_ = nullptr;
    mail::CacheStore caches_{mail::DefaultCacheFolder()};
    std::unique_ptr<pop3::Trace> trace_;
    std::unique_ptr<ui::RunOwner> runs_;
    std::unique_ptr<CommandGuard> commandGuard_;
    qint64 lastAnnouncedMs_ = 0;
    QStringList serverNotices_; // of the last list update
    QSet<QString> gmailTold_;   // accounts told about Gmail's RETR in this run
    ui::KeyringLogins keyringLogins_;
    ui::OAuthLogins oauthLogins_;
    bool commandRunning_ = false;
    std::shared_ptr<mail::LoginTestReport> loginTest_; // while a login test runs
    QStringList loginTestFailures_;                    // what it reported, for its summary
    QMenu* dateColumnMenu_ = nullptr;

    // Several accounts and their background checks (form1_accounts.cpp).
    void SetUpAccounts();
    void AddAccountControls();
    void AddScheduleControls();
    void FillAccountCombo();
    void ChooseAccount(int index);
    void ShowAccountFields(const ui::Account& account);
    void ShowStoredRows(const ui::Account& account);
    // The fields as an account: kept in the list (added when new) and saved.
    void RememberShownAccount();
    void AskRemoveShownAccount();
    void RemoveAccount(const QString& key, bool keepStore);
    void ScheduleEdited();
    void ShowScheduleOf(const ui::Account& account);
    void UpdateScheduleLabel();
    void CheckArrived(const ui::CheckNews& news);
    void CheckEnded(const QString& key);
    void LoginDelaySeen(const QString& key, int seconds);
    void SaveAccountList();
    void SetUpTray();
    void QuitFromTray();
    bool KeepCheckingInTray() const;
    ui::Account ShownAccount() const;
    int IndexOf(const QString& key) const;
    ui::AccountList accounts_;
    std::unique_ptr<ui::AccountChecks> checks_;
    ui::Notifier* notifier_ = nullptr;
    std::unique_ptr<ui::Tray> tray_;
    bool quitting_ = false;
    bool showingStore_ = false; // the list shows the chosen account's store
    bool accountsUnsaved_ = false; // a LOGIN-DELAY learnt since the last save
    std::thread storeLoader_;
    int storeGeneration_ = 0; // a command's start makes a pending store listing stale
    bool receiving_ = false;  // the run shown is a 受信
};

