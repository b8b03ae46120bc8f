#pragma once
// A plain POP3 server on 127.0.0.1 for background checks, which log in again
// and again: it answers every connection the same way (a scripted server
// plays one script once) and counts the logins. Its mailbox holds
// `messages` messages (more may arrive); APOP is answered by its mode: accepted, busy
// ("[SYS/TEMP]"), refused ("[AUTH]"), or never answered at all (the greeting
// is never sent). CAPA says "LOGIN-DELAY <loginDelay>". Bounded: every wait
// ends when the server stops; stopped and joined on every path.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uitest {

class CountingServer {
public:
    enum class Mode { kAccept, kBusy, kRefuse, kSilent };

    explicit CountingServer(Mode mode, int messages = 0, int loginDelay = 120)
        : mode_(mode), messages_(messages), loginDelay_(loginDelay)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~CountingServer()
    {
        stop_ = true;
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (std::thread& t : sessions_)
            t.join();
        ::close(listener_);
    }
    CountingServer(const CountingServer&) = delete;
    CountingServer& operator=(const CountingServer&) = delete;

    std::uint16_t Port() const { return port_; }
    int Logins() const { return logins_.load(); }
    int Connections() const { return connections_.load(); }
    // More mail arrives: later sessions list `messages` messages.
    void SetMessages(int messages) { messages_ = messages; }

    // Message n as stored (CR LF line ends); the server sends it as it is.
    static std::string Message(int n)
    {
        return "Subject: =?UTF-8?B?5paw552A?= " + std::to_string(n) + "\r\nFrom: Ann <ann@example.com>\r\n\r\nbody\r\n";
    }

private:
    bool WaitReadable(int fd) const
    {
        pollfd p{fd, POLLIN, 0};
        while (!stop_)
            if (::poll(&p, 1, 20) > 0)
                return true;
        return false;
    }
    void Accept()
    {
        while (WaitReadable(listener_)) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++connections_;
            std::lock_guard lock(mutex_);
            sessions_.emplace_back([this, fd] {
                Serve(fd);
                ::close(fd);
            });
        }
    }
    // One line without CR LF; false when the client went away or we stop.
    bool ReadLine(int fd, std::string& line)
    {
        line.clear();
        char c = 0;
        while (WaitReadable(fd)) {
            if (::recv(fd, &c, 1, 0) != 1)
                return false;
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return true;
            }
            if (line.size() < 1000)
                line += c;
        }
        return false;
    }
    static void Send(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    std::string Answer(const std::string& line)
    {
        if (line.rfind("APOP ", 0) == 0) {
            ++logins_;
            return mode_ == Mode::kAccept  ? "+OK\r\n"
                   : mode_ == Mode::kBusy ? "-ERR [SYS/TEMP] busy, try later\r\n"
                                          : "-ERR [AUTH] wrong password\r\n";
        }
        if (line == "CAPA")
            return "+OK\r\nUIDL\r\nLOGIN-DELAY " + std::to_string(loginDelay_) + "\r\n.\r\n";
        if (line == "UIDL" || line == "LIST") {
            std::string text = "+OK\r\n";
            for (int n = 1, last = messages_.load(); n <= last; ++n)
                text += std::to_string(n) + " "
                        + (line == "UIDL" ? "uid-" + std::to_string(n) : std::to_string(Message(n).size())) + "\r\n";
            return text + ".\r\n";
        }
        if (line.rfind("RETR ", 0) == 0)
            return "+OK\r\n" + Message(std::atoi(line.c_str() + 5)) + ".\r\n";
        return line == "QUIT" ? "+OK bye\r\n" : "-ERR unknown\r\n";
    }
    void Serve(int fd)
    {
        if (mode_ == Mode::kSilent) {
            std::string ignored;
            while (ReadLine(fd, ignored)) {
            }
            return;
        }
        Send(fd, "+OK <1.2@h>\r\n");
        std::string line;
        while (ReadLine(fd, line)) {
            Send(fd, Answer(line));
            if (line == "QUIT")
                return;
        }
    }

    const Mode mode_;
    std::atomic<int> messages_;
    const int loginDelay_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> logins_{0};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::thread> sessions_;
    std::thread acceptor_;
};

} // namespace uitest
