#include "pop3/wait.h"

#include <algorithm>

#include <poll.h>

namespace pop3::detail {

Waiter::Waiter(Interrupt* interrupt, int idleMs)
    : interrupt_(interrupt)
    , idleMs_(idleMs)
    , start_(Clock::now())
    , lastData_(start_)
    , lastPump_(start_)
{
}

long long Waiter::MsSince(Clock::time_point t) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool Waiter::Wait(int fd, short events)
{
    const long long idleLeft = idleMs_ + 1 - MsSince(lastData_);
    const long long totalLeft = totalMs_ + 1 - MsSince(start_);
    // No wait outlasts the next pump, wherever in its interval the data came.
    const long long pumpLeft = interrupt_ != nullptr ? kPumpIntervalMs - MsSince(lastPump_) : kPumpIntervalMs;
    const long long slice = std::max(0LL, std::min({idleLeft, totalLeft, pumpLeft}));
    pollfd p{fd, events, 0};
    return poll(&p, 1, static_cast<int>(slice)) > 0;
}

void Waiter::Touch(std::size_t bytes)
{
    lastData_ = Clock::now();
    totalMs_ += static_cast<long long>(bytes * 1000 / kMinBytesPerSecond);
}

Failure Waiter::Failed()
{
    if (interrupt_ != nullptr && MsSince(lastPump_) >= kPumpIntervalMs) {
        interrupt_->Pump();
        lastPump_ = Clock::now();
    }
    if (interrupt_ != nullptr && interrupt_->StopRequested())
        return Failure::kCancelled;
    if (MsSince(lastData_) > idleMs_)
        return Failure::kTimedOut;
    if (MsSince(start_) > totalMs_)
        return Failure::kTooSlow;
    return Failure::kNone;
}

} // namespace pop3::detail
