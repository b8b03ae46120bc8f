#pragma once
// A scriptable stand-in for the main window: it takes a run's events and
// answers its questions, recording every status, report and prompt in one
// transcript so tests can check their order. It also builds the run from its
// fields, as the window does from the form.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "mail/run.h"

namespace mail::testing {

class FakeUi : public RunEvents, public RunQuestions {
public:
    // The form's fields, read when the run is built.
    std::string server = "127.0.0.1";
    std::string port = "110";
    std::string user = "user";
    // Also what CurrentLoginMode() answers: a change during a run reaches
    // the login, as the form's radio group does.
    LoginMode mode = LoginMode::kApop;
    CacheStore* caches = nullptr; // no header cache unless a test sets one
    pop3::Trace* trace = nullptr;
    std::uint64_t headerBudget = kDefaultHeaderBudget;

    // Answers to the run's questions.
    std::string password = "secret";
    std::optional<std::string> savePath; // nullopt: the save dialog is cancelled
    bool answerYes = false;

    // Called at every status, e.g. to press Cancel at a chosen moment.
    std::function<void(FakeUi&)> onStatus;
    // Called when a row has its header, e.g. to press Cancel between headers.
    std::function<void(FakeUi&)> onRow;

    std::vector<std::string> transcript;
    std::vector<std::string> statuses;
    std::optional<Account> promptedFor;
    std::vector<LoginOutcome> logins;
    std::vector<std::string> errors;    // "ERROR: " or "Cancel: " and the text
    std::vector<std::string> reasons;   // the reason below each error, in order
    std::vector<Severity> severities;   // each error's, in order
    std::vector<std::string> notices;   // what the server said of its limits
    std::vector<std::string> opened;
    std::vector<std::string> progress;
    std::vector<std::pair<std::size_t, std::size_t>> counts; // a receive's done / total
    std::vector<std::shared_ptr<ShownMessage>> shown; // the message windows opened
    int rowCount = -1;     // the size of the last list the run posted
    ListedMessages rows;   // the rows as the window holds them, events applied
    int invalidations = 0; // rows that got their header
    std::string proposedName;

    // The run these fields describe: built at the first call, then the same
    // one until NewRun().
    Run& run()
    {
        if (!run_)
            run_ = std::make_unique<Run>(Inputs(), *this, *this);
        return *run_;
    }
    // The next run() builds a fresh run from the fields as they are then.
    void NewRun() { run_.reset(); }
    RunInputs Inputs() const { return RunInputs{server, port, user, mode, caches, trace, headerBudget}; }

    // RunEvents
    void Post(RunEvent event) override
    {
        std::visit([this](auto& e) { On(e); }, event);
    }

    // RunQuestions
    Credential AskCredential(const Account& account, std::string_view caption, std::string_view prompt) override
    {
        promptedFor = account;
        transcript.push_back("prompt: " + std::string(caption) + " / " + std::string(prompt));
        return Credential::Password(base::Secret(password));
    }
    std::optional<std::string> AskSaveName(std::string_view proposed) override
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
    bool OpenFolder(const std::string& path) override
    {
        opened.push_back(path);
        return true;
    }
    LoginMode CurrentLoginMode() override { return mode; }

private:
    void On(const StatusEvent& e)
    {
        statuses.push_back(e.text);
        transcript.push_back("status: " + e.text);
        if (onStatus)
            onStatus(*this);
    }
    void On(const ProgressEvent& e)
    {
        if (!e.text.empty())
            progress.push_back(e.text);
        if (e.count)
            counts.emplace_back(e.count->done, e.count->total);
    }
    void On(const FailureEvent& e)
    {
        errors.push_back((e.severity == Severity::kCancel ? "Cancel: " : "ERROR: ") + e.text);
        reasons.push_back(e.reason);
        severities.push_back(e.severity);
        transcript.push_back("error: " + errors.back());
    }
    void On(const ApplicationErrorEvent& e) { transcript.push_back("application error: " + e.text); }
    void On(const NoticeEvent& e) { notices.push_back(e.text); }
    void On(const RowsEvent& e)
    {
        rowCount = static_cast<int>(e.rows.size());
        rows = e.rows;
        transcript.push_back("rows: " + std::to_string(rowCount));
    }
    void On(const RowEvent& e)
    {
        if (e.row < rows.size())
            rows[e.row] = e.item;
        ++invalidations;
        if (onRow)
            onRow(*this);
    }
    void On(const MessageEvent& e) { shown.push_back(e.message); }
    void On(const LoginEvent& e) { logins.push_back(e.outcome); }

    std::unique_ptr<Run> run_;
};

// Presses Cancel on a run from another thread, as the window does, `after`
// from its construction (and calls `before` on that thread first). Joins on
// destruction; a run that ended earlier ends the wait too.
class CancelLater {
public:
    using Clock = std::chrono::steady_clock;

    CancelLater(Run& run, std::chrono::milliseconds after, std::function<void()> before = {})
        : thread_([this, &run, after, before = std::move(before)] {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, after, [this] { return quit_; }))
                return;
            if (before)
                before();
            at_ = Clock::now();
            run.Cancel();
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
