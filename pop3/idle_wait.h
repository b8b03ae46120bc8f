#pragma once
// Bounded waiting for the transport: every wait is a poll() limited by what is
// left of the idle time-out, measured on a monotonic clock.

#include <chrono>

namespace pop3::detail {

// Time since the last sign of life. Expired once more than kIdleTimeoutMs
// (whole milliseconds) have passed since construction or the last Touch().
class IdleTimer {
public:
    IdleTimer() : last_(std::chrono::steady_clock::now()) {}
    void Touch() { last_ = std::chrono::steady_clock::now(); }
    bool Expired() const;
    // Milliseconds a wait may take before Expired() becomes true (0 once it is).
    int RemainingMs() const;

private:
    std::chrono::steady_clock::time_point last_;
};

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or `timeoutMs`
// pass. True when poll() saw the descriptor ready, hung up or in error (the
// next I/O call tells which); false on time-out or interruption.
bool WaitReady(int fd, short events, int timeoutMs);

// Lets `timeoutMs` pass with nothing to watch (a poll() on no descriptors).
void WaitIdle(int timeoutMs);

} // namespace pop3::detail
