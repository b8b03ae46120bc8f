#pragma once
// Loopback peers that are not POP3 servers: a port nobody listens on, and a
// listener that never answers a connect.

#include <cstdint>
#include <vector>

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

} // namespace pop3test
