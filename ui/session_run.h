#pragma once
// One mail run on a thread of its own. The run's thread sees a
// mail::SessionUi whose updates (statuses, rows) are gathered and drawn by
// the window at most once a screen refresh, in the order the run made them,
// and whose questions for the person are asked on the window's thread while
// the run waits. The window's thread only draws and handles input.

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mail/run_control.h"
#include "mail/session_ui.h"
#include "mail/view_item.h"

namespace ui {

// What the window shows of a run's list, on the window's thread.
class RunRows {
public:
    virtual ~RunRows() = default;
    // The list is now `rows`, in order (row i shows rows[i]).
    virtual void ReplaceRows(std::vector<std::shared_ptr<mail::TViewItem>> rows) = 0;
    // Row `row` has its header now.
    virtual void ReplaceRow(int row, std::shared_ptr<mail::TViewItem> item) = 0;
};

// The form's fields as read when the run starts.
struct RunFields {
    std::string server;
    std::string port;
    std::string user;
};

class SessionRun final : public mail::SessionUi, public std::enable_shared_from_this<SessionRun> {
public:
    enum class Kind { kUpdate, kRetrieval };
    using Body = std::function<bool(mail::SessionUi&, mail::TViewItems&, mail::RunControl&)>;

    // `window` and `rows` are the window's (used on its thread only, through
    // `context`, which must be theirs); `onFinished` runs there when the run
    // has ended, unless the window has let go of the run by then.
    SessionRun(Kind kind, RunFields fields, mail::SessionUi& window, RunRows& rows, QObject* context,
               std::function<void(SessionRun&)> onFinished);

    // Starts the run's thread, which first waits for `previous` (the last
    // run's thread) to end, then runs `body` with this as its window.
    // Returns the new thread; whoever holds it joins it.
    std::thread Start(Body body, std::thread previous);

    Kind RunKind() const { return kind_; }
    mail::OwnRunControl& Control() { return control_; }

    // Window's thread: draws what the run has shown since the last call.
    void Draw();
    // Window's thread: the window stops showing this run (after a Cancel or
    // at its end). What it shows later is dropped; its questions get no
    // person's answer.
    void LetGo();
    bool Finished() const;
    // The run's result once it has ended: its control's, or else 1 or 3 by
    // what its body returned.
    int FinalResult() const;

    // mail::SessionUi, called on the run's thread.
    void ShowStatus(std::string_view text) override;
    void ShowProgress(std::string_view text) override;
    void ShowError(std::string_view text, int resultCode, std::string_view reason = {}) override;
    std::string ServerText() override { return fields_.server; }
    std::string PortText() override { return fields_.port; }
    std::string UserIdText() override { return fields_.user; }
    int ProtocolIndex() override;
    base::Secret PromptPassword(const mail::Account& account, std::string_view caption,
                                std::string_view prompt) override;
    mail::Credential PromptCredential(const mail::Account& account, std::string_view caption,
                                      std::string_view prompt) override;
    void LoginFinished(const mail::Account& account, mail::LoginOutcome outcome) override;
    void ServerNotice(std::string_view text) override;
    void SetRowCount(int count) override;
    void RepaintList() override {}
    bool IsRowOnScreen(int /*row*/) override { return true; } // the window decides what it redraws
    void RowChanged(int row) override;
    std::optional<std::string> AskSaveFileName(std::string_view proposedName) override;
    bool AskYesNo(std::string_view text, std::string_view caption) override;
    bool OpenFolderAndSelect(const std::string& path) override;
    void ShowApplicationError(std::string_view text) override;
    mail::CacheStore* HeaderCaches() override { return caches_; }
    pop3::Trace* TraceFile() override { return trace_; }

private:
    // What the run has shown and the window has not drawn yet.
    struct Pending {
        std::optional<std::string> status;
        std::optional<std::string> progress;
        std::vector<std::string> notices;
        std::optional<std::vector<std::shared_ptr<mail::TViewItem>>> rows;
        std::map<int, std::shared_ptr<mail::TViewItem>> changed;
    };
    template <class R>
    R Ask(std::function<R(mail::SessionUi&)> question, R fallback);
    void Post(const std::function<void(Pending&)>& change);
    void Run(const Body& body);

    const Kind kind_;
    const RunFields fields_;
    mail::SessionUi& window_;
    RunRows& rows_;
    QPointer<QObject> context_;
    std::function<void(SessionRun&)> onFinished_;
    mail::CacheStore* caches_;
    pop3::Trace* trace_;
    mail::OwnRunControl control_;
    mail::TViewItems items_; // the run's own; the window gets copies

    mutable std::mutex mutex_;
    Pending pending_;       // guarded
    bool letGo_ = false;    // guarded
    bool finished_ = false; // guarded
    bool succeeded_ = false; // guarded
};

} // namespace ui
