#pragma once
// The main window: its controls, the message list, and the handlers that start
// the mail commands. Each command runs on a thread of its own (ui::SessionRun),
// which reaches this window's mail::SessionUi on the window's thread; the
// command logic itself lives in mail/.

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
#include "mail/session_ui.h"
#include "mail/view_item.h"
#include "ui/keyring_logins.h"
#include "ui/oauth_prompt.h"
#include "ui/session_run.h"

class QButtonGroup;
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

class TForm1 : public QWidget, public mail::SessionUi, public ui::RunRows {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // pop3::Feedback and mail::SessionUi, on the window's thread. The
    // reports of a run set its result (ui::SessionRun); the progress dialog
    // shows it when the run ends.
    void ShowStatus(std::string_view text) override;
    void ShowError(std::string_view text, int resultCode, std::string_view reason = {}) override;

    // mail::SessionUi
    std::string ServerText() override;
    std::string PortText() override;
    std::string UserIdText() override;
    int ProtocolIndex() override;
    void ShowProgress(std::string_view text) override;
    // The password stored in the keyring for `account` without a prompt;
    // otherwise the masked prompt, whose check box offers to store the typed
    // password once the server has accepted it.
    base::Secret PromptPassword(const mail::Account& account, std::string_view caption,
                                std::string_view prompt) override;
    // What a run logs in with: for a host with a sign-in profile in the TLS
    // USER/PASS mode, a token at hand or the prompt with its sign-in button
    // (ui::OAuthLogins); otherwise the password as PromptPassword gives it.
    mail::Credential PromptCredential(const mail::Account& account, std::string_view caption,
                                      std::string_view prompt) override;
    // Stores, deletes or keeps the keyring's password by the server's answer
    // (see ui::KeyringLogins), and forgets a refused token.
    void LoginFinished(const mail::Account& account, mail::LoginOutcome outcome) override;
    void SetRowCount(int count) override;
    void RepaintList() override;
    // `row` is an item's index; while the list is sorted or filtered every
    // row counts as on screen, since its new texts may move it into sight.
    bool IsRowOnScreen(int row) override;
    void RowChanged(int row) override;
    std::optional<std::string> AskSaveFileName(std::string_view proposedName) override;
    bool AskYesNo(std::string_view text, std::string_view caption) override;
    bool OpenFolderAndSelect(const std::string& path) override;
    void ShowApplicationError(std::string_view text) override;
    // Opens a message window on `message` (not modal; it closes with the
    // program at the latest).
    void ShowMessage(std::shared_ptr<const mail::ShownMessage> message) override;
    mail::CacheStore* HeaderCaches() override { return &caches_; }
    pop3::Trace* TraceFile() override { return trace_.get(); }

    // Sort, find and what is new.
    // Shows "新着 N 件" in the status bar, N being the items marked New; the
    // list update calls it when it ends successfully.
    void ShowNewCount();
    // What the server says of itself (a login delay, how long it keeps
    // mail): shown in the status bar after the update, beside the new count.
    void ServerNotice(std::string_view text) override;

    // The progress dialog that list updates (and long retrievals) show; set
    // once at start-up, before any command runs.
    void SetProgressDialog(TCancelDlg* dialog) { dialog_ = dialog; }
    // ui::RunRows: the rows a run has listed.
    void ReplaceRows(std::vector<std::shared_ptr<mail::TViewItem>> rows) override;
    void ReplaceRow(int row, std::shared_ptr<mail::TViewItem> item) override;

    // The progress dialog's result: the last list update's result.
    int ModalResult();
    void SetModalResult(int result);
    // Starts writing a protocol trace (--trace); null stops it.
    void SetTrace(std::unique_ptr<pop3::Trace> trace);

    // The mail runs that the commands start (mail::UpdateList*/RetrEmail* by
    // default); tests put fakes in their place.
    struct MailRuns {
        std::function<bool(mail::SessionUi&, mail::TViewItems&, mail::RunControl&)> updatePlain;
        std::function<bool(mail::SessionUi&, mail::TViewItems&, mail::RunControl&)> updateSsl;
        std::function<bool(mail::SessionUi&, const mail::TViewItem&, mail::RunControl&)> retrPlain;
        std::function<bool(mail::SessionUi&, const mail::TViewItem&, mail::RunControl&)> retrSsl;
    };
    void SetMailRunsForTest(MailRuns runs);
    // What OpenFolderAndSelect calls (the desktop's file manager by default).
    void SetFolderOpenerForTest(std::function<bool(const std::string&)> opener);
    // Whether the Gmail notice is shown before a retrieval (on by default;
    // tests of other things turn it off, since the designed server is Gmail).
    void SetGmailNoticeForTest(bool shown) { gmailNotice_ = shown; }
    mail::TViewItems& viewItemsForTest() { return ViewItems; }
    // Runs the window's events until no command runs and the last run's
    // thread has ended.
    void WaitForRunsForTest();
    bool CommandRunning() const { return commandRunning_; }

public slots:
    // Starts a list update inside the progress dialog's modal show and reports
    // a cancelled or aborted end.
    void Button_UpdateClick();
    // The list update itself, posted by Button_UpdateClick.
    void WMUser();
    // Starts retrieving and saving the selected row's message and returns;
    // nothing without a row. Remembers the form's fields when it starts, as
    // Update List does. Once it has run a moment it shows the progress
    // dialog, whose Cancel ends it at once.
    void MenuItem_RetrEmailClick();
    // Shows the selected row's stored header lines.
    void MenuItem_ShowEmailHeaderClick();
    // Retrieves the selected row's message as MenuItem_RetrEmailClick does and
    // shows it in a message window instead of saving it.
    void MenuItem_ViewEmailClick();
    // By the modifier keys held now: none retrieves, Shift alone shows the header.
    void ListView1DblClick();
    // Enables both menu items exactly when a row is selected.
    void PopupMenu1Popup();

protected:
    // The list's double-clicks, and its keys: Enter retrieves the selected
    // row, Shift+Enter shows its header, the Menu key and Shift+F10 open the
    // popup menu at it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Remembers the form's fields for the next run of the program.
    void closeEvent(QCloseEvent* event) override;

private:
    class CommandGuard;

    void FormCreate();
    void FormDestroy();
    void ConnectHandlers();
    void LoadSettings();
    void SaveSettings() const;
    bool ListKeyPressed(const QKeyEvent& key);
    void ShowListMenu(const QPoint& pos);
    void ShowListMenuAtRow();
    // The selected row as an index into ViewItems (the view's row mapped
    // back through the sort and filter); -1 when none.
    int SelectedRow() const;
    std::shared_ptr<mail::TViewItem> SelectedItem() const;
    // Runs: one is shown at a time; the thread of the newest is kept here
    // until the next run (or the window's end) waits for it.
    std::shared_ptr<ui::SessionRun> StartRun(ui::SessionRun::Kind kind, ui::SessionRun::Body body);
    void LetGoOfRun();
    void RunFinished(ui::SessionRun& run);
    // A retrieval's progress dialog: shown once it has run a moment, hidden
    // while the person is asked something.
    void ShowRetrievalDialog();
    void HideRetrievalDialog();
    void CancelRetrieval();
    void EndRetrieval();
    bool Retrieving() const;
    // Starts a retrieval of the selected row's message with `retrieve`.
    void StartRetrieval(
        const std::function<bool(mail::SessionUi&, const mail::TViewItem&, mail::RunControl&)>& retrieve);
    void SaveShownMessage(const mail::ShownMessage& message);
    bool ToldAboutGmailRetrieval();
    // Sort, find and what is new.
    void SetUpSortAndFind();
    TListSortFilter* listSort_ = nullptr;
    TFindBar* findBar_ = nullptr;

    std::unique_ptr<Ui::TForm1> ui_;
    mail::TViewItems ViewItems;
    TMessageListModel* listModel_ = nullptr;
    QButtonGroup* protocolGroup_ = nullptr;
    MailRuns runs_;
    std::function<bool(const std::string&)> folderOpener_;
    TCancelDlg* dialog_ = nullptr;
    mail::CacheStore caches_{mail::DefaultCacheFolder()};
    std::unique_ptr<pop3::Trace> trace_;
    std::shared_ptr<ui::SessionRun> run_;
    std::thread lastRunThread_;
    QTimer* drawTimer_ = nullptr;
    QTimer* retrievalDialogTimer_ = nullptr;
    bool retrievalDialogShown_ = false;
    bool retrievalDialogAllowed_ = false;
    std::unique_ptr<CommandGuard> retrievalGuard_;
    qint64 lastAnnouncedMs_ = 0;
    QStringList serverNotices_; // of the last list update
    QSet<QString> gmailTold_;   // accounts told about Gmail's RETR in this run
    bool gmailNotice_ = true;
    ui::KeyringLogins keyringLogins_;
    ui::OAuthLogins oauthLogins_;
    // True while a command runs: no second command starts meanwhile.
    bool commandRunning_ = false;
};

// The program's main window, set at start-up (tests set their own).
extern TForm1* Form1;
