/*
 * Sets up loopback sockets for connect tests and builds address lists by hand. Each listener binds
 * to port 0, lets the system choose, and reads the choice back with getsockname(), so Port() has
 * its value once the constructor returns. SocketAddress() does the text conversion for both
 * QuietListener and AddressList, which is how they take IPv4 and IPv6 alike. The listeners own
 * their descriptors until destruction, so an object must outlive the connects made to it.
 */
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
    // The socket was bound but never listened, so once it is closed a connect to this port is
    // refused, as long as nothing else binds it.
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
        // A connect that is answered makes the socket writable and poll() returns 1; one left
        // unanswered for 300 ms gives 0 and ends the loop.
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

sockaddr_storage SocketAddress(const std::string& numeric, std::uint16_t port, socklen_t& length)
{
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // inet_pton() returns 1 only for valid IPv4 text, so "::1" takes the other branch.
    if (inet_pton(AF_INET, numeric.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else {
        inet_pton(AF_INET6, numeric.c_str(), &v6->sin6_addr);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    }
    return storage;
}

QuietListener::QuietListener(const std::string& address)
{
    socklen_t length = 0;
    sockaddr_storage a = SocketAddress(address, 0, length);
    listener_ = socket(a.ss_family, SOCK_STREAM, 0);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), length);
    listen(listener_, 16);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

QuietListener::~QuietListener() { close(listener_); }

void AddressList::Add(const std::string& numeric, std::uint16_t port)
{
    socklen_t length = 0;
    addresses_.push_back(SocketAddress(numeric, port, length));
    addrinfo node{};
    node.ai_family = addresses_.back().ss_family;
    node.ai_socktype = SOCK_STREAM;
    node.ai_protocol = IPPROTO_TCP;
    node.ai_addrlen = length;
    // push_back() on a deque leaves existing elements in place, so this pointer and the ai_next
    // links hold as the list grows.
    node.ai_addr = reinterpret_cast<sockaddr*>(&addresses_.back());
    nodes_.push_back(node);
    if (nodes_.size() > 1) {
        // The second Add() links node 0 to node 1; the newest node keeps its null ai_next and ends
        // the list.
        nodes_[nodes_.size() - 2].ai_next = &nodes_.back();
    }
}

} // namespace pop3test
