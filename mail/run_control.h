#pragma once
// The result of one mail run, its stop and its deadline. Each run has its
// own; the window shows the list update's result as the progress dialog's.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/run_token.h"
#include "pop3/wait.h"

namespace mail {

// 0 none (the run goes on), 1 OK, 2 cancelled, 3 aborted on an error. A
// result other than 0 is the order to stop a running list update.
enum ResultCode : int { kResultNone = 0, kResultOk = 1, kResultCancel = 2, kResultAbort = 3 };

// The deadline a run starts with: connecting, TLS, the login, the listing
// and the goodbye. Each body adds what its own work may take.
inline constexpr std::chrono::milliseconds kRunBaseDeadline = std::chrono::minutes(2);

// What one run may hold in memory of the headers it lists (fetched and
// cached ones alike): a server cannot make the program hold more, however
// many headers of whatever size it sends.
inline constexpr std::uint64_t kDefaultHeaderBudget = std::uint64_t{256} << 20;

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

    // The headers' memory: what is left of it, and taking `bytes` of it
    // (false, taking nothing, when they do not fit). Run's thread only.
    std::uint64_t HeaderBytesLeft() const { return headerBudget_ - headerBytes_; }
    bool TakeHeaderBytes(std::uint64_t bytes)
    {
        if (bytes > HeaderBytesLeft())
            return false;
        headerBytes_ += bytes;
        return true;
    }
    std::uint64_t HeaderBudget() const { return headerBudget_; }
    // For tests: a smaller budget.
    void SetHeaderBudget(std::uint64_t bytes) { headerBudget_ = bytes; }
    // What the run's connection waits on.
    pop3::Interrupt& Waits() { return interrupt_; }

private:
    base::RunToken token_;
    pop3::TokenInterrupt interrupt_;
    std::uint64_t headerBudget_ = kDefaultHeaderBudget;
    std::uint64_t headerBytes_ = 0;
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
