#pragma once
// A plain POP3 server on 127.0.0.1 for faults a scripted one cannot play: an
// answer that never ends, or one that drips a piece at a time. Bounded in
// bytes and in time (30 s), stopped and joined on every path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// Plays a short conversation on one plain connection (each turn waits for the
// client's line, unless it expects none, then replies), and then sends `block`
// over and over, `piece` bytes at a time with `gap` between pieces, until the
// client goes away, `maxBytes` have gone out or 30 s have passed. An empty
// block is silence. Records every line the client sent.
class EndlessServer {
public:
    struct Turn {
        std::string expect; // "" for none (the greeting)
        std::string reply;  // sent as it is
    };
    struct Plan {
        std::vector<Turn> turns;
        std::string block;
        std::size_t piece = 64 * 1024;
        std::chrono::milliseconds gap{0};
        std::uint64_t maxBytes = std::uint64_t{1} << 30;
    };

    explicit EndlessServer(Plan plan) : plan_(std::move(plan))
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(listenFd_, 1) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0
            || ::pipe2(stop_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot set the endless server up";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~EndlessServer()
    {
        if (stop_[1] >= 0) {
            const char stop = 1;
            [[maybe_unused]] const ssize_t n = ::write(stop_[1], &stop, 1);
        }
        Join();
        for (const int fd : {listenFd_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    EndlessServer(const EndlessServer&) = delete;
    EndlessServer& operator=(const EndlessServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // These wait until the connection has ended (within the server's own bound).
    const std::vector<std::string>& ClientLines()
    {
        Join();
        return lines_;
    }
    std::uint64_t BytesSent()
    {
        Join();
        return sent_;
    }
    const std::string& Mismatch()
    {
        Join();
        return mismatch_;
    }

private:
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // The events seen on `fd`, or 0 after `until` or a stop.
    short WaitFor(int fd, short events, std::chrono::steady_clock::time_point until)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd p[2] = {{stop_[0], POLLIN, 0}, {fd, events, 0}};
        if (::poll(p, 2, static_cast<int>(std::max<long long>(0, left))) <= 0)
            return 0;
        if (p[0].revents != 0) {
            stopped_ = true;
            return 0;
        }
        return p[1].revents;
    }

    // Reads what has arrived; false once the client has closed.
    bool Receive(int fd)
    {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (n <= 0)
            return false;
        inbox_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = inbox_.find("\r\n")) != std::string::npos; inbox_.erase(0, end + 2))
            lines_.push_back(inbox_.substr(0, end));
        return true;
    }

    bool NextLine(int fd, std::string& line)
    {
        while (read_ >= lines_.size())
            if (WaitFor(fd, POLLIN, deadline_) == 0 || !Receive(fd))
                return false;
        line = lines_[read_++];
        return true;
    }

    bool SendAll(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                sent_ += static_cast<std::uint64_t>(n);
            } else if (!(n < 0 && errno == EAGAIN) || WaitFor(fd, POLLOUT, deadline_) == 0) {
                return false;
            }
        }
        return true;
    }

    bool Converse(int fd)
    {
        for (const Turn& turn : plan_.turns) {
            std::string line;
            if (!turn.expect.empty() && !NextLine(fd, line))
                return false;
            if (line != turn.expect) {
                mismatch_ = "expected \"" + turn.expect + "\", the client sent \"" + line + "\"";
                return false;
            }
            if (!SendAll(fd, turn.reply))
                return false;
        }
        return true;
    }

    // The endless part; false once the client has gone.
    bool Stream(int fd)
    {
        const std::string_view block = plan_.block;
        std::size_t offset = 0;
        std::chrono::steady_clock::time_point due = std::chrono::steady_clock::now();
        while (!block.empty() && sent_ < plan_.maxBytes) {
            const bool ready = std::chrono::steady_clock::now() >= due;
            const short got = WaitFor(fd, ready ? POLLIN | POLLOUT : POLLIN, ready ? deadline_ : std::min(due, deadline_));
            if (stopped_ || std::chrono::steady_clock::now() >= deadline_)
                return false;
            if ((got & (POLLIN | POLLHUP | POLLERR)) != 0 && !Receive(fd))
                return false;
            if ((got & POLLOUT) == 0)
                continue;
            const std::size_t size = std::min<std::uint64_t>({plan_.piece, block.size() - offset, plan_.maxBytes - sent_});
            const ssize_t n = ::send(fd, block.data() + offset, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN)
                continue;
            if (n <= 0)
                return false;
            sent_ += static_cast<std::uint64_t>(n);
            offset = (offset + static_cast<std::size_t>(n)) % block.size();
            if (plan_.gap.count() > 0)
                due = std::chrono::steady_clock::now() + plan_.gap;
        }
        return true;
    }

    void Serve()
    {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        if (WaitFor(listenFd_, POLLIN, deadline_) == 0)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (Converse(fd) && Stream(fd))
            while (WaitFor(fd, POLLIN, deadline_) != 0 && Receive(fd)) {
            } // until the client closes
        ::close(fd);
    }

    Plan plan_;
    int listenFd_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    // The server thread's own; read by the test only after the join.
    std::chrono::steady_clock::time_point deadline_;
    bool stopped_ = false;
    std::string inbox_;
    std::vector<std::string> lines_;
    std::size_t read_ = 0;
    std::uint64_t sent_ = 0;
    std::string mismatch_;
};

} // namespace testsupport
