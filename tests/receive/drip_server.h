#pragma once
// A POP3 mailbox on 127.0.0.1 for the kill test, serving one connection at a
// time: any USER/PASS or APOP logs in; CAPA (with PIPELINING), UIDL, LIST,
// STAT, RETR n, NOOP and QUIT are answered in the order they arrive, so
// pipelined commands work; anything else gets -ERR. Its faults change between
// receives: an answer drips (small pieces, small pauses) with the chance
// `drip`, and is cut off at a random byte, the connection closed (now and
// then with a reset), with the chance `close`. Every wait is bounded
// (30 s a connection) and the thread is stopped and joined on every path.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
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

namespace receivetest {

class DripServer {
public:
    struct Message {
        std::string uid;
        std::string wire; // dot-stuffed, ended by ".\r\n"
        std::size_t size; // the octets LIST gives
    };
    struct Faults {
        double drip = 0;  // the chance that an answer drips
        double close = 0; // the chance that an answer is cut off and its session closed
    };

    DripServer(std::vector<Message> mailbox, unsigned seed) : mailbox_(std::move(mailbox)), random_(seed)
    {
        for (const Message& m : mailbox_)
            mailboxBytes_ += m.wire.size();
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(listenFd_, 8) != 0
            || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0
            || ::pipe2(stop_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot set the drip server up";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Accept(); });
    }
    ~DripServer()
    {
        if (stop_[1] >= 0) {
            const char stop = 1;
            [[maybe_unused]] const ssize_t n = ::write(stop_[1], &stop, 1);
        }
        if (thread_.joinable())
            thread_.join();
        for (const int fd : {listenFd_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    DripServer(const DripServer&) = delete;
    DripServer& operator=(const DripServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // For the sessions accepted from now on.
    void SetFaults(Faults faults)
    {
        std::lock_guard lock(mutex_);
        faults_ = faults;
    }
    int Sessions() const { return sessions_; }
    int BrokenOff() const { return brokenOff_; }  // sessions closed mid-answer
    int DrippedAnswers() const { return dripped_; }

private:
    using Clock = std::chrono::steady_clock;

    struct Connection {
        int fd = -1;
        Faults faults;
        std::string inbox;
        Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    };

    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    std::size_t Uniform(std::size_t low, std::size_t high)
    {
        return std::uniform_int_distribution<std::size_t>(low, high)(random_);
    }

    // The events on `fd`, or 0 after the connection's deadline or a stop.
    short WaitFor(const Connection& c, short events)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - Clock::now()).count();
        pollfd p[2] = {{stop_[0], POLLIN, 0}, {c.fd, events, 0}};
        if (::poll(p, 2, static_cast<int>(std::max<long long>(0, left))) <= 0 || p[0].revents != 0)
            return 0;
        return p[1].revents;
    }

    bool SendRaw(Connection& c, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                bytes.remove_prefix(static_cast<std::size_t>(n));
            else if (!(n < 0 && (errno == EAGAIN || errno == EINTR)) || WaitFor(c, POLLOUT) == 0)
                return false;
        }
        return true;
    }

    // Sends one answer, dripped or whole; false once the connection is gone
    // or has been cut here.
    bool Answer(Connection& c, std::string_view answer)
    {
        const bool cut = Chance(c.faults.close);
        if (cut)
            answer = answer.substr(0, Uniform(0, answer.size() - 1));
        const bool drip = Chance(c.faults.drip);
        dripped_ += drip ? 1 : 0;
        // Tiny pieces for the short answers only, and a bounded number of
        // pauses: a dripped 100 KB answer stays within milliseconds.
        const std::vector<std::size_t> sizes = answer.size() > 8192 ? std::vector<std::size_t>{256, 1500, 4096}
                                                                   : std::vector<std::size_t>{7, 200, 1500};
        const std::size_t most = drip ? sizes[Uniform(0, 2)] : answer.size();
        int pauses = 16;
        while (!answer.empty()) {
            const std::size_t piece = std::min(answer.size(), drip ? Uniform(1, most) : answer.size());
            if (!SendRaw(c, answer.substr(0, piece)))
                return false;
            answer.remove_prefix(piece);
            if (drip && pauses > 0 && Chance(0.3)) {
                --pauses;
                std::this_thread::sleep_for(std::chrono::microseconds(Uniform(0, 400)));
            }
        }
        if (cut)
            BreakOff(c);
        return !cut;
    }

    void BreakOff(Connection& c)
    {
        ++brokenOff_;
        if (Chance(0.3)) { // a reset instead of an orderly close
            const linger reset{1, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
    }

    std::string Multiline(bool sizes) const
    {
        std::string out = "+OK\r\n";
        for (std::size_t i = 0; i < mailbox_.size(); ++i)
            out += std::to_string(i + 1) + " " + (sizes ? std::to_string(mailbox_[i].size) : mailbox_[i].uid) + "\r\n";
        return out + ".\r\n";
    }

    // The answer to one command line.
    std::string Reply(const std::string& line) const
    {
        const std::string verb = line.substr(0, line.find(' '));
        if (verb == "USER" || verb == "PASS" || verb == "APOP" || verb == "NOOP" || verb == "QUIT")
            return "+OK\r\n";
        if (verb == "CAPA")
            return "+OK\r\nUSER\r\nUIDL\r\nPIPELINING\r\n.\r\n";
        if (verb == "UIDL" && line == "UIDL")
            return Multiline(false);
        if (verb == "LIST" && line == "LIST")
            return Multiline(true);
        if (verb == "STAT")
            return "+OK " + std::to_string(mailbox_.size()) + " " + std::to_string(mailboxBytes_) + "\r\n";
        if (verb == "RETR" && line.size() > 5) {
            const std::size_t n = std::strtoul(line.c_str() + 5, nullptr, 10);
            if (n >= 1 && n <= mailbox_.size())
                return "+OK\r\n" + mailbox_[n - 1].wire;
        }
        return "-ERR not here\r\n";
    }

    // Answers every whole line that has arrived; false once the session ends.
    bool AnswerLines(Connection& c)
    {
        for (std::size_t end; (end = c.inbox.find("\r\n")) != std::string::npos;) {
            const std::string line = c.inbox.substr(0, end);
            c.inbox.erase(0, end + 2);
            if (!Answer(c, Reply(line)) || line == "QUIT")
                return false;
        }
        return c.inbox.size() < 4096;
    }

    void Converse(Connection& c)
    {
        if (!Answer(c, "+OK drip server ready\r\n"))
            return;
        char buffer[4096];
        while (WaitFor(c, POLLIN) != 0) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return;
            c.inbox.append(buffer, static_cast<std::size_t>(n));
            if (!AnswerLines(c))
                return;
        }
    }

    void Accept()
    {
        for (;;) {
            pollfd p[2] = {{stop_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[0].revents != 0)
                return;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++sessions_;
            Faults faults;
            {
                std::lock_guard lock(mutex_);
                faults = faults_;
            }
            Connection c;
            c.fd = fd;
            c.faults = faults;
            Converse(c);
            ::close(fd);
        }
    }

    std::vector<Message> mailbox_;
    std::uint64_t mailboxBytes_ = 0;
    std::mt19937 random_; // the server thread's only
    std::mutex mutex_;
    Faults faults_;
    std::atomic<int> sessions_{0};
    std::atomic<int> brokenOff_{0};
    std::atomic<int> dripped_{0};
    int listenFd_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace receivetest
