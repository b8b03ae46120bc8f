#pragma once
// The main window: its controls, the message list, and the handlers that start
// the mail commands. It is the mail sessions' window (mail::SessionUi); the
// command logic itself lives in mail/.

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mail/cache_store.h"
#include "mail/session_ui.h"
#include "mail/view_item.h"
#include "ui/keyring_logins.h"

class QButtonGroup;
class TCancelDlg;
namespace pop3 {
class Trace;
}
class QKeyEvent;
class TMessageListModel;
class TListSortFilter; // listux: sort and find
class TFindBar;
namespace Ui {
class TForm1;
}

class TForm1 : public QWidget, public mail::SessionUi {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // pop3::Feedback and mail::SessionUi. ShowError sets the progress
    // dialog's result only while the dialog is visible.
    void ShowStatus(std::string_view text) override;
    void ShowError(std::string_view text, int resultCode, std::string_view reason = {}) override;

    // mail::SessionUi
    std::string ServerText() override;
    std::string PortText() override;
    std::string UserIdText() override;
    int ProtocolIndex() override;
    void ProcessEvents() override;
    void ShowProgress(std::string_view text) override;
    // The password stored in the keyring for `account` without a prompt;
    // otherwise the masked prompt, whose check box offers to store the typed
    // password once the server has accepted it.
    base::Secret PromptPassword(const mail::Account& account, std::string_view caption,
                                std::string_view prompt) override;
    // Stores, deletes or keeps the keyring's password by the server's answer
    // (see ui::KeyringLogins).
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
    mail::CacheStore* HeaderCaches() override { return &caches_; }
    pop3::Trace* TraceFile() override { return trace_.get(); }

    // ---- listux: sort, find and what is new ----
    // Shows "新着 N 件" in the status bar, N being the items marked New; the
    // list update calls it when it ends successfully.
    void ShowNewCount();
    // ---- end listux ----

    // The progress dialog that list updates (and long retrievals) show; set
    // once at start-up, before any command runs.
    void SetProgressDialog(TCancelDlg* dialog) { dialog_ = dialog; }
    // The progress dialog's result, which is the list update's run result.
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
    mail::TViewItems& viewItemsForTest() { return ViewItems; }

public slots:
    // Starts a list update inside the progress dialog's modal show and reports
    // a cancelled or aborted end.
    void Button_UpdateClick();
    // The list update itself, posted by Button_UpdateClick.
    void WMUser();
    // Retrieves and saves the selected row's message; nothing without a row.
    // Remembers the form's fields when it starts, as Update List does.
    void MenuItem_RetrEmailClick();
    // Shows the selected row's stored header lines.
    void MenuItem_ShowEmailHeaderClick();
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
    class RetrievalControl;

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
    const mail::TViewItem* SelectedItem() const;
    // ---- listux: sort, find and what is new ----
    void SetUpSortAndFind();
    TListSortFilter* listSort_ = nullptr;
    TFindBar* findBar_ = nullptr;
    // ---- end listux ----

    std::unique_ptr<Ui::TForm1> ui_;
    mail::TViewItems ViewItems;
    TMessageListModel* listModel_ = nullptr;
    QButtonGroup* protocolGroup_ = nullptr;
    MailRuns runs_;
    std::function<bool(const std::string&)> folderOpener_;
    TCancelDlg* dialog_ = nullptr;
    mail::CacheStore caches_{mail::DefaultCacheFolder()};
    std::unique_ptr<pop3::Trace> trace_;
    // The retrieval under way, which shows the progress dialog once it has
    // taken longer than a moment; null when none runs.
    RetrievalControl* retrieval_ = nullptr;
    ui::KeyringLogins keyringLogins_;
    // True while a command runs; the event pumps inside it must not start an
    // Update (it would free the item being read) or another retrieval.
    bool commandRunning_ = false;
};

// The program's main window, set at start-up (tests set their own).
extern TForm1* Form1;
