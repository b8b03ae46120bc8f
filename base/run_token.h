#pragma once
// A run's one stop and one deadline. The window stops a run from its own
// thread; every wait of the run polls WakeFd() beside its socket, so a stop
// ends the wait at once rather than at its next time-out.

#include <atomic>
#include <chrono>

namespace base {

class RunToken {
public:
    using Clock = std::chrono::steady_clock;

    // The deadline starts `allowed` from now.
    explicit RunToken(std::chrono::milliseconds allowed = std::chrono::minutes(1));
    ~RunToken();
    RunToken(const RunToken&) = delete;
    RunToken& operator=(const RunToken&) = delete;

    // Any thread. Once stopped, a token stays stopped.
    void Stop();
    bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
    // Readable once Stop() has been called; -1 when no descriptor could be
    // made (waits then look at Stopped() at least every kStopPollMs).
    int WakeFd() const { return fd_; }

    // The deadline, for the run's own thread. More work asked of the server
    // earns more time; time spent waiting for the person (a prompt, a box)
    // does not count against the server.
    void Allow(std::chrono::milliseconds more);
    void Pause();
    void Resume();
    // Milliseconds left before the deadline (0 when it has passed); while
    // paused, what was left when the pause began.
    long long MsLeft() const;
    long long AllowedMs() const { return allowedMs_; }

    static constexpr int kStopPollMs = 50;

private:
    std::atomic<bool> stopped_{false};
    int fd_ = -1;
    Clock::time_point deadline_;
    Clock::time_point pausedAt_{};
    int pauses_ = 0;
    long long allowedMs_ = 0;
};

// Pauses the token's deadline for its lifetime (null: nothing).
class PausedDeadline {
public:
    explicit PausedDeadline(RunToken* token) : token_(token)
    {
        if (token_ != nullptr)
            token_->Pause();
    }
    ~PausedDeadline()
    {
        if (token_ != nullptr)
            token_->Resume();
    }
    PausedDeadline(const PausedDeadline&) = delete;
    PausedDeadline& operator=(const PausedDeadline&) = delete;

private:
    RunToken* token_;
};

} // namespace base
