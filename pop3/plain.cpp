#include "pop3/plain.h"

#include <cerrno>
#include <memory>
#include <string_view>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pop3/exchange.h"
#include "pop3/exchange_loop.h"
#include "pop3/idle_wait.h"

namespace pop3 {

namespace {

// The steps of opening and closing, as the user sees them. There is no socket
// library to start or clean up on Linux; its status texts stay in their places.
constexpr std::string_view kStatusStart = "ソケット通信を開始";
constexpr std::string_view kStatusLookUp = "サーバー名で接続先を探します";
constexpr std::string_view kStatusConnect = "サーバーに接続します";
constexpr std::string_view kStatusDisconnect = "サーバーとの接続終了";
constexpr std::string_view kStatusEnd = "ソケット通信を終了";
constexpr std::string_view kErrorLookUp = "gethostbyname";
constexpr std::string_view kErrorSocket = "socket";

constexpr detail::AnswerRule kSingleLineRule{kSingleLineTerminator, "+"};
constexpr detail::AnswerRule kMultiLineRule{kMultiLineTerminator, "+OK"};

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

AddrInfoList Resolve(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
        return nullptr;
    }
    return AddrInfoList(list);
}

// Non-blocking connect, waiting no longer than the idle time-out allows.
bool ConnectWithin(int fd, const addrinfo& address, const detail::IdleTimer& deadline)
{
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    while (!detail::WaitReady(fd, POLLOUT, deadline.RemainingMs())) {
        if (deadline.Expired()) {
            return false;
        }
    }
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

struct ConnectOutcome {
    int sock = -1;
    bool madeSocket = false;
};

// Tries the looked-up addresses in order, all within one idle time-out.
ConnectOutcome ConnectAny(Feedback& ui, const addrinfo* list)
{
    ConnectOutcome out;
    const detail::IdleTimer deadline;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (!out.madeSocket) {
            ui.ShowStatus(kStatusConnect);
        }
        out.madeSocket = true;
        if (ConnectWithin(fd, *a, deadline)) {
            out.sock = fd;
            return out;
        }
        close(fd);
    }
    return out;
}

int FailOpen(Feedback& ui, std::string_view label)
{
    ui.ShowFailure(label, {}, true);
    ui.ShowStatus(kStatusEnd);
    return -1;
}

class PlainChannel final : public detail::Channel {
public:
    explicit PlainChannel(int sock) : sock_(sock) {}
    bool Send(std::string_view bytes) override;
    detail::ReceiveResult Receive(char* buffer, std::size_t size, int waitMs) override;

private:
    int sock_;
};

bool PlainChannel::Send(std::string_view bytes)
{
    detail::IdleTimer idle;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that has gone away must not end the program.
        const ssize_t n = send(sock_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            idle.Touch();
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!detail::WaitReady(sock_, POLLOUT, idle.RemainingMs()) && idle.Expired()) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

detail::ReceiveResult PlainChannel::Receive(char* buffer, std::size_t size, int waitMs)
{
    if (!detail::WaitReady(sock_, POLLIN, waitMs)) {
        return {};
    }
    const ssize_t n = recv(sock_, buffer, size, MSG_DONTWAIT);
    if (n > 0) {
        return {detail::Received::kData, static_cast<std::size_t>(n)};
    }
    if (n == 0) {
        return {detail::Received::kClosed};
    }
    const bool wouldBlock = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return {wouldBlock ? detail::Received::kNothing : detail::Received::kError};
}

} // namespace

int SockOpen(Feedback& ui, const std::string& host, std::uint16_t port)
{
    ui.ShowStatus(kStatusStart);
    ui.ShowStatus(kStatusLookUp);
    const AddrInfoList addresses = Resolve(host, port);
    if (!addresses) {
        return FailOpen(ui, kErrorLookUp);
    }
    const ConnectOutcome c = ConnectAny(ui, addresses.get());
    if (c.sock >= 0) {
        return c.sock;
    }
    return FailOpen(ui, c.madeSocket ? "connect, port = " + std::to_string(port) : std::string(kErrorSocket));
}

void SockClose(Feedback& ui, int sock)
{
    ui.ShowStatus(kStatusDisconnect);
    if (sock >= 0) {
        close(sock);
    }
    ui.ShowStatus(kStatusEnd);
}

std::int32_t SockSendRecv(int sock, std::string& answer, std::string command, std::string terminator)
{
    PlainChannel channel(sock);
    return detail::Exchange(channel, answer, std::move(command), terminator);
}

bool SockCommand(int sock, const std::string& command, std::string& answer)
{
    PlainChannel channel(sock);
    std::optional<std::string> t = detail::RunCommand(channel, command, kSingleLineRule);
    if (!t) {
        return false;
    }
    answer = std::move(*t);
    return true;
}

bool SockCommandLines(int sock, const std::string& command, base::TextLines& lines)
{
    PlainChannel channel(sock);
    std::optional<std::string> t = detail::RunCommand(channel, command, kMultiLineRule);
    if (!t) {
        return false;
    }
    lines.SetText(std::move(*t));
    return true;
}

} // namespace pop3
