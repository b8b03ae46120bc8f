/*
 * Measures idle time on a steady clock and turns it into bounds for poll() waits.
 */
#include "pop3/idle_wait.h"

#include <poll.h>

#include "pop3/exchange.h"

namespace pop3::detail {

namespace {
long long ElapsedMs(std::chrono::steady_clock::time_point since)
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now() - since).count();
}
} // namespace

bool IdleTimer::Expired() const { return ElapsedMs(last_) > kIdleTimeoutMs; }

int IdleTimer::RemainingMs() const
{
    // The extra millisecond makes a full wait end expired: after 1200 ms idle, 3801 remain,
    // reaching 5001, which exceeds 5000.
    const long long left = kIdleTimeoutMs + 1 - ElapsedMs(last_);
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitReady(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

void WaitIdle(int timeoutMs)
{
    if (timeoutMs > 0) {
        poll(nullptr, 0, timeoutMs);
    }
}

} // namespace pop3::detail
