#pragma once
// The result of one mail run, its stop and its deadline. Each run has its
// own; the window shows the list update's result as the progress dialog's.

#include <atomic>
#include <chrono>

#include "base/run_token.h"
#include "pop3/wait.h"

namespace mail {

// 0 none (the run goes on), 1 OK, 2 cancelled, 3 aborted on an error. A
// result other than 0 is the order to stop a running list update.
enum ResultCode : int { kResultNone = 0, kResultOk = 1, kResultCancel = 2, kResultAbort = 3 };

// The deadline a run starts with: connecting, TLS, the login, the listing
// and the goodbye. Each body adds what its own work may take.
inline constexpr std::chrono::milliseconds kRunBaseDeadline = std::chrono::minutes(2);

class RunControl {
public:
    RunControl() : token_(kRunBaseDeadline), interrupt_(token_) {}
    virtual ~RunControl() = default;
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    virtual int Result() const = 0;
    // Stores `result` as it is; Report() is what runs use.
    virtual void SetResult(int result) = 0;
    bool StopRequested() const { return Result() != kResultNone; }

    // A report's code becomes the result, except that a cancelled run stays
    // cancelled: a later failure (a refused QUIT) never turns it into an error.
    void Report(int code)
    {
        if (code != kResultNone && Result() != kResultCancel)
            SetResult(code);
    }
    // The person's Cancel, from any thread: result 2 and every wait of the
    // run ends at once.
    void Cancel()
    {
        SetResult(kResultCancel);
        token_.Stop();
    }
    bool Cancelled() const { return token_.Stopped(); }

    base::RunToken& Token() { return token_; }
    // What the run's connection waits on.
    pop3::Interrupt& Waits() { return interrupt_; }

private:
    base::RunToken token_;
    pop3::TokenInterrupt interrupt_;
};

// A run's result kept by the run itself; safe to read from another thread.
class OwnRunControl final : public RunControl {
public:
    int Result() const override { return result_.load(); }
    void SetResult(int result) override { result_.store(result); }

private:
    std::atomic<int> result_{kResultNone};
};

} // namespace mail
