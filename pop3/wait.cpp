/*
 * Bounds each poll() by the nearest of the idle, total and deadline limits. A caller loops: Wait,
 * then on false Failed to learn whether to go on, and Touch after data arrives.
 */
#include "pop3/wait.h"

#include <algorithm>

#include <poll.h>

namespace pop3::detail {

Waiter::Waiter(Interrupt* interrupt, int idleMs)
    : interrupt_(interrupt)
    , idleMs_(idleMs)
    , start_(Clock::now())
    , lastData_(start_)
{
}

long long Waiter::MsSince(Clock::time_point t) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool Waiter::Wait(int fd, short events)
{
    // Failed() compares with ">", so the extra millisecond lets the poll run past the bound: with
    // 1000 ms idle, 1000 elapsed is still within it and 1001 is not.
    const long long idleLeft = idleMs_ + 1 - MsSince(lastData_);
    const long long totalLeft = totalMs_ + 1 - MsSince(start_);
    long long slice = std::min(idleLeft, totalLeft);
    pollfd p[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
    if (interrupt_ != nullptr) {
        const long long deadlineLeft = interrupt_->DeadlineMsLeft();
        if (deadlineLeft != Interrupt::kNoDeadline)
            slice = std::min(slice, deadlineLeft + 1);
        p[1].fd = interrupt_->WakeFd();
        if (p[1].fd < 0)
            slice = std::min<long long>(slice, base::RunToken::kStopPollMs);
    }
    slice = std::max(0LL, slice);
    if (poll(p, p[1].fd >= 0 ? 2 : 1, static_cast<int>(slice)) <= 0)
        return false;
    return p[0].revents != 0;
}

// 2048 bytes add 2000 ms to the total bound; a single byte adds 1000 / 1024 = 0, though it
// restarts the idle time.
void Waiter::Touch(std::size_t bytes)
{
    lastData_ = Clock::now();
    totalMs_ += static_cast<long long>(bytes * 1000 / kMinBytesPerSecond);
}

Failure Waiter::Failed()
{
    if (interrupt_ != nullptr && interrupt_->StopRequested())
        return Failure::kCancelled;
    if (MsSince(lastData_) > idleMs_)
        return Failure::kTimedOut;
    if (MsSince(start_) > totalMs_)
        return Failure::kTooSlow;
    if (interrupt_ != nullptr && interrupt_->DeadlineMsLeft() <= 0)
        return Failure::kOverDeadline;
    return Failure::kNone;
}

} // namespace pop3::detail
