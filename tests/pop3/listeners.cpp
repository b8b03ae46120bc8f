#include "tests/pop3/listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pop3test {

namespace {

sockaddr_in Loopback()
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

std::uint16_t ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback();
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

UnansweringListener::UnansweringListener()
{
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback();
    socklen_t length = sizeof a;
    bind(listener_, reinterpret_cast<sockaddr*>(&a), length);
    listen(listener_, 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    // Connect until one hangs: the queue is then full.
    while (fillers_.size() < 16) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        fillers_.push_back(fd);
        connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 300) <= 0) {
            break;
        }
    }
}

UnansweringListener::~UnansweringListener()
{
    for (const int fd : fillers_) {
        close(fd);
    }
    close(listener_);
}

} // namespace pop3test
