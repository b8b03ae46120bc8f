#pragma once
// A scriptable stand-in for the main window: records every status, report and
// prompt in one transcript so tests can check their order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/session_ui.h"

namespace mail::testing {

// It is also the run's control: `modalResult` plays the progress dialog's result.
class FakeUi : public SessionUi, public RunControl {
public:
    // Form fields and answers the session will read.
    std::string server = "127.0.0.1";
    std::string port = "110";
    std::string user = "user";
    int protocolIndex = 0;
    std::string password = "secret";
    std::optional<std::string> savePath;   // nullopt: the save dialog is cancelled
    bool answerYes = false;
    // Called at every status, e.g. to press Cancel at a chosen moment.
    std::function<void(FakeUi&)> onStatus;
    // Called when a row has its header, e.g. to press Cancel between headers.
    std::function<void(FakeUi&)> onRow;
    // The dialog's result; a fresh Update starts at 0. Cancel() may set it
    // from another thread.
    std::atomic<int> modalResult{0};
    bool dialogShown = true; // ShowError sets the result only while shown

    std::vector<std::string> transcript;
    std::vector<std::string> statuses;
    std::optional<Account> promptedFor;
    std::vector<LoginOutcome> logins;
    std::vector<std::string> errors;
    std::vector<std::string> reasons; // the reason below each error, in order
    std::vector<std::string> opened;
    std::vector<std::string> progress;
    CacheStore* caches = nullptr;   // no header cache unless a test sets one
    pop3::Trace* trace = nullptr;
    int rowCount = -1;
    int invalidations = 0;
    std::string proposedName;

    std::string ServerText() override { return server; }
    std::string PortText() override { return port; }
    std::string UserIdText() override { return user; }
    int ProtocolIndex() override { return protocolIndex; }
    int Result() const override { return modalResult; }
    void SetResult(int result) override { modalResult = result; }
    void ShowStatus(std::string_view text) override
    {
        statuses.emplace_back(text);
        transcript.push_back("status: " + std::string(text));
        if (onStatus)
            onStatus(*this);
    }
    void ShowError(std::string_view text, int code, std::string_view reason = {}) override
    {
        if (dialogShown)
            Report(code);
        errors.push_back(std::string(code == 2 ? "Cancel: " : "ERROR: ") + std::string(text));
        reasons.emplace_back(reason);
        transcript.push_back("error: " + errors.back());
    }
    base::Secret PromptPassword(const Account& account, std::string_view caption, std::string_view prompt) override
    {
        promptedFor = account;
        transcript.push_back("prompt: " + std::string(caption) + " / " + std::string(prompt));
        return base::Secret(password);
    }
    void LoginFinished(const Account& /*account*/, LoginOutcome outcome) override { logins.push_back(outcome); }
    void SetRowCount(int count) override
    {
        rowCount = count;
        transcript.push_back("rows: " + std::to_string(count));
    }
    void RepaintList() override { transcript.push_back("repaint"); }
    bool IsRowOnScreen(int row) override { return row < 20; }
    void RowChanged(int) override
    {
        ++invalidations;
        if (onRow)
            onRow(*this);
    }
    void ShowProgress(std::string_view text) override { progress.emplace_back(text); }
    CacheStore* HeaderCaches() override { return caches; }
    pop3::Trace* TraceFile() override { return trace; }
    std::optional<std::string> AskSaveFileName(std::string_view proposed) override
    {
        proposedName = proposed;
        transcript.push_back("save dialog: " + proposedName);
        return savePath;
    }
    bool AskYesNo(std::string_view text, std::string_view caption) override
    {
        transcript.push_back("question: " + std::string(caption) + " / " + std::string(text));
        return answerYes;
    }
    bool OpenFolderAndSelect(const std::string& path) override
    {
        opened.push_back(path);
        return true;
    }
    void ShowMessage(std::shared_ptr<const ShownMessage> message) override { shown.push_back(std::move(message)); }
    std::vector<std::shared_ptr<const ShownMessage>> shown; // the message windows opened

    void ShowApplicationError(std::string_view text) override
    {
        transcript.push_back("application error: " + std::string(text));
    }
};

// Presses Cancel on a run's control from another thread, as the window does,
// `after` from its construction (and calls `before` on that thread first).
// Joins on destruction; a run that ended earlier ends the wait too.
class CancelLater {
public:
    using Clock = std::chrono::steady_clock;

    CancelLater(RunControl& control, std::chrono::milliseconds after, std::function<void()> before = {})
        : thread_([this, &control, after, before = std::move(before)] {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, after, [this] { return quit_; }))
                return;
            if (before)
                before();
            at_ = Clock::now();
            control.Cancel();
        })
    {
    }
    ~CancelLater()
    {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    CancelLater(const CancelLater&) = delete;
    CancelLater& operator=(const CancelLater&) = delete;

    // When Cancel was pressed; read it after the run.
    std::optional<Clock::time_point> At()
    {
        const std::lock_guard lock(mutex_);
        return at_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::optional<Clock::time_point> at_;
    std::thread thread_;
};

} // namespace mail::testing
