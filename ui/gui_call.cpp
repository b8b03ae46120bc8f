#include "ui/gui_call.h"

#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ui::detail {

Signal::Signal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Signal::~Signal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void Signal::Set()
{
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
}

bool Signal::WaitFor(const base::RunToken& token) const
{
    pollfd p[2] = {{fd_, POLLIN, 0}, {token.WakeFd(), POLLIN, 0}};
    for (;;) {
        // The person may take as long as they like; only a stop ends it early.
        const int timeout = token.WakeFd() < 0 || fd_ < 0 ? base::RunToken::kStopPollMs : -1;
        const int n = poll(p, p[1].fd >= 0 ? 2 : 1, timeout);
        if (n > 0 && (p[0].revents & POLLIN) != 0)
            return true;
        if (token.Stopped())
            return false;
    }
}

} // namespace ui::detail
