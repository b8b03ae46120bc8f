#include "base/run_token.h"

#include <algorithm>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace base {

RunToken::RunToken(std::chrono::milliseconds allowed)
    : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , deadline_(Clock::now() + allowed)
    , allowedMs_(allowed.count())
{
}

RunToken::~RunToken()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void RunToken::Stop()
{
    if (stopped_.exchange(true, std::memory_order_acq_rel))
        return;
    if (fd_ >= 0) {
        const std::uint64_t one = 1;
        // A full counter cannot happen with one write; a failed write leaves
        // the waits to notice Stopped() at their next poll slice.
        (void)!::write(fd_, &one, sizeof one);
    }
}

void RunToken::Allow(std::chrono::milliseconds more)
{
    deadline_ += more;
    allowedMs_ += more.count();
}

void RunToken::Pause()
{
    if (pauses_++ == 0)
        pausedAt_ = Clock::now();
}

void RunToken::Resume()
{
    if (pauses_ == 0 || --pauses_ != 0)
        return;
    deadline_ += Clock::now() - pausedAt_;
}

long long RunToken::MsLeft() const
{
    const Clock::time_point now = pauses_ != 0 ? pausedAt_ : Clock::now();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count();
    return std::max(0LL, static_cast<long long>(left));
}

} // namespace base
