#pragma once
// Loopback peers that are not POP3 servers: a port nobody listens on, a
// listener that never answers a connect, one that takes connects and says
// nothing, and an address list made by hand as the resolver would give it.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <netdb.h>
#include <sys/socket.h>

namespace pop3test {

// A loopback port with nobody listening: bound once, then released.
std::uint16_t ClosedPort();

// A loopback listener whose accept queue is full, so that a further connect
// gets no answer at all (as from a host that never answers).
class UnansweringListener {
public:
    UnansweringListener();
    ~UnansweringListener();
    UnansweringListener(const UnansweringListener&) = delete;
    UnansweringListener& operator=(const UnansweringListener&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// A listener on `address` ("127.0.0.1", "::1"; port 0: any) whose queue
// takes connects; it accepts none and sends nothing.
class QuietListener {
public:
    explicit QuietListener(const std::string& address);
    ~QuietListener();
    QuietListener(const QuietListener&) = delete;
    QuietListener& operator=(const QuietListener&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
};

// The address `numeric` ("127.0.0.2", "::1") and `port` as a socket address.
sockaddr_storage SocketAddress(const std::string& numeric, std::uint16_t port, socklen_t& length);

// A list of TCP addresses in the shape getaddrinfo() gives, in the order added.
class AddressList {
public:
    AddressList() = default;
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;

    void Add(const std::string& numeric, std::uint16_t port);
    const addrinfo* Head() const { return nodes_.empty() ? nullptr : &nodes_.front(); }

private:
    std::deque<sockaddr_storage> addresses_; // a deque: the nodes point into it
    std::deque<addrinfo> nodes_;
};

} // namespace pop3test
