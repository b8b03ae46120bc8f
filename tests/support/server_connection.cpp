/*
 * Moves bytes over one non-blocking socket, straight or through OpenSSL depending on whether ssl_
 * is set. Reads, writes and handshakes try the operation first and, when it would block, wait in
 * WaitFor, which polls the stop pipe beside the socket. StartTls can switch a plain connection to
 * TLS once, and Close ends either sort and may be called again.
 */
#include "tests/support/server_connection.h"

#include <cerrno>

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {
// poll takes a negative timeout as "wait for ever", so negative lengths become 0.
int ToPollMs(Millis m) { return m.count() < 0 ? 0 : static_cast<int>(m.count()); }

// Empties this thread's OpenSSL error queue into one text, joined with "; ". The text is empty if
// nothing was queued.
std::string TakeErrors()
{
    std::string text;
    while (const unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        text += (text.empty() ? "" : "; ") + std::string(buffer);
    }
    return text;
}
} // namespace

ServerIo::ServerIo(int fd, SSL_CTX* tls, int stopFd) : fd_(fd), stopFd_(stopFd)
{
    if (tls != nullptr) {
        ssl_ = SSL_new(tls);
        SSL_set_fd(ssl_, fd_);
    }
}

ServerIo::~ServerIo() { Close(Script::Step::Kind::kCloseAbruptly); }

bool ServerIo::Stopped() const { return WaitFor(0, Millis(0)) == Wait::kStopped; }

ServerIo::Wait ServerIo::WaitFor(short events, Millis timeout) const
{
    pollfd p[2] = {{stopFd_, POLLIN, 0}, {fd_, events, 0}};
    // With no events asked for, the client's socket is left out and this is a plain sleep that
    // only a stop cuts short. Stopped() uses it with length 0 as an instant check.
    const int n = poll(p, events != 0 ? 2 : 1, ToPollMs(timeout));
    // Looked at first, so a stop wins even when the client's socket is ready too.
    if (n > 0 && p[0].revents != 0) {
        return Wait::kStopped;
    }
    return n > 0 ? Wait::kReady : Wait::kTimeout;
}

// After a would-block TLS result: waits for what OpenSSL asked for.
bool ServerIo::TlsWait(int result, Millis timeout)
{
    // SSL_get_error also looks at the thread's error queue, so callers clear that queue before
    // each operation or series of them.
    const int error = SSL_get_error(ssl_, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        return false;
    }
    return WaitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeout) == Wait::kReady;
}

bool ServerIo::Handshake(ConnectionRecord& record)
{
    if (ssl_ == nullptr) {
        record.tlsError = "SSL_new failed";
        return false;
    }
    ERR_clear_error();
    int r;
    // The timeout holds for each wait, so a handshake of several rounds may take longer in all.
    while ((r = SSL_accept(ssl_)) != 1) {
        if (!TlsWait(r, ScriptedServer::kStepTimeout)) {
            record.tlsError = TakeErrors();
            return false;
        }
    }
    const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
    record.serverName = name != nullptr ? name : "";
    record.cipher = SSL_get_cipher_name(ssl_);
    record.tlsHandshakeOk = true;
    return true;
}

bool ServerIo::StartTls(SSL_CTX* tls, ConnectionRecord& record)
{
    // A StartTls step on a server without TLS options ends here, with a reason in the record.
    if (ssl_ != nullptr || tls == nullptr) {
        record.tlsError = "no TLS context, or TLS already on";
        return false;
    }
    ssl_ = SSL_new(tls);
    if (ssl_ != nullptr) {
        SSL_set_fd(ssl_, fd_);
    }
    return Handshake(record);
}

ServerIo::Read ServerIo::ReadSome(std::string& into, Millis timeout)
{
    char buffer[16384];
    for (;;) {
        ERR_clear_error();
        // Reading comes before polling because OpenSSL may hold decrypted bytes already, which
        // poll cannot see on the socket.
        const int n = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer)
                                      : static_cast<int>(recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT));
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            return Read::kData;
        }
        const bool wouldBlock = ssl_ != nullptr ? SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ
                                                : n < 0 && (errno == EAGAIN || errno == EINTR);
        // An orderly close, a reset and a TLS error all count as kClosed.
        if (!wouldBlock) {
            return Read::kClosed;
        }
        const Wait w = WaitFor(POLLIN, timeout);
        if (w != Wait::kReady) {
            return w == Wait::kStopped ? Read::kStopped : Read::kTimeout;
        }
    }
}

bool ServerIo::Write(std::string_view bytes)
{
    while (!bytes.empty()) {
        ERR_clear_error();
        const int n = ssl_ != nullptr
                          ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                          : static_cast<int>(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
        if (n > 0) {
            // The socket may take only part of the bytes. When nothing was taken `bytes` stays
            // unchanged, which also gives SSL_write the same data on its retry, as OpenSSL
            // demands.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const bool waited = ssl_ != nullptr ? TlsWait(n, ScriptedServer::kStepTimeout)
                                            : n < 0 && errno == EAGAIN
                                                  && WaitFor(POLLOUT, ScriptedServer::kStepTimeout) == Wait::kReady;
        if (!waited) {
            return false;
        }
    }
    return true;
}

bool ServerIo::Pause(Millis length) { return WaitFor(0, length) != Wait::kStopped; }

void ServerIo::Close(Script::Step::Kind how)
{
    if (fd_ < 0) {
        return;
    }
    if (ssl_ != nullptr && how == Script::Step::Kind::kClose) {
        SSL_shutdown(ssl_); // sends the closing alert; the answer is not awaited
    }
    if (how == Script::Step::Kind::kReset) {
        // Lingering for 0 seconds makes close() drop unsent data and send a reset instead of the
        // usual FIN.
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    SSL_free(ssl_);
    ssl_ = nullptr;
    close(fd_);
    // Marks the connection as closed, so the destructor's Close does not close a descriptor number
    // that may be in use again.
    fd_ = -1;
    ERR_clear_error();
}

} // namespace testsupport
