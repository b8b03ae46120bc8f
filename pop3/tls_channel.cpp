/*
 * Runs OpenSSL calls on a non-blocking socket. Handshake, send and receive share one pattern:
 * Guarded makes the call, Classify turns its result into an Outcome, and a wait outcome goes
 * through WaitFor before the call is repeated. The handshake and Send are bounded by an IdleTimer,
 * while Receive repeats its read at most once per call. Once the server has closed, closed_ keeps
 * later receives away from the SSL object.
 */
#include "pop3/tls_channel.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <ctime>

#include <poll.h>
#include <pthread.h>

#include "pop3/idle_wait.h"

namespace pop3::detail {

namespace {

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the
// server has gone. Block it for the call and swallow one that the call raised.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigset_t pipe = PipeSet();
        pthread_sigmask(SIG_BLOCK, &pipe, &saved_);
        // A SIGPIPE that was pending before the call is not ours to swallow, so the destructor
        // leaves it alone.
        wasPending_ = IsPending();
    }
    ~SigpipeGuard()
    {
        if (!wasPending_ && IsPending()) {
            const sigset_t pipe = PipeSet();
            const timespec none{};
            // The zero time-out takes the pending signal without sleeping. This must come before
            // the old mask returns, or the signal would be delivered at that moment.
            sigtimedwait(&pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    static sigset_t PipeSet()
    {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        return s;
    }
    static bool IsPending()
    {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    }
    sigset_t saved_{};
    bool wasPending_ = false;
};

enum class Outcome { kWaitRead, kWaitWrite, kClosed, kError };

// One TLS call with a clean error queue (SSL_get_error needs it).
template <typename Call>
int Guarded(const OpenSslApi& api, Call call)
{
    const SigpipeGuard guard;
    api.ERR_clear_error();
    return call();
}

Outcome Classify(const OpenSslApi& api, SSL* ssl, int result)
{
    switch (api.SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return Outcome::kWaitRead;
    case SSL_ERROR_WANT_WRITE:
        return Outcome::kWaitWrite;
    case SSL_ERROR_ZERO_RETURN:
        return Outcome::kClosed;
    case SSL_ERROR_SSL:
        // A server that drops the connection without a closing alert has closed it too.
        return ERR_GET_REASON(api.ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING ? Outcome::kClosed
                                                                                          : Outcome::kError;
    default:
        return Outcome::kError;
    }
}

bool IsWait(Outcome o) { return o == Outcome::kWaitRead || o == Outcome::kWaitWrite; }

bool WaitFor(Outcome o, int fd, int timeoutMs)
{
    return WaitReady(fd, o == Outcome::kWaitRead ? POLLIN : POLLOUT, timeoutMs);
}

} // namespace

bool TlsHandshake(const OpenSslApi& api, SSL* ssl)
{
    const int fd = api.SSL_get_fd(ssl);
    IdleTimer idle;
    for (;;) {
        const int r = Guarded(api, [&] { return api.SSL_connect(ssl); });
        if (r == 1) {
            return true;
        }
        const Outcome o = Classify(api, ssl, r);
        if (!IsWait(o)) {
            return false;
        }
        // A wait that ends without readiness but before the timer expires takes neither branch and
        // simply calls SSL_connect again.
        if (WaitFor(o, fd, idle.RemainingMs())) {
            idle.Touch();
        } else if (idle.Expired()) {
            return false;
        }
    }
}

TlsChannel::TlsChannel(const OpenSslApi& api, SSL* ssl) : api_(api), ssl_(ssl), fd_(api.SSL_get_fd(ssl)) {}

bool TlsChannel::Send(std::string_view bytes)
{
    // SSL_write takes its length as an int, so a larger block is refused instead of being cut by
    // the cast.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    // This timer is not touched between waits, so one allowance covers the whole send, unlike in
    // the handshake.
    const IdleTimer idle;
    for (;;) {
        const int n = Guarded(api_, [&] { return api_.SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())); });
        if (n > 0) {
            return true; // without partial writes, success means all of it
        }
        const Outcome o = Classify(api_, ssl_, n);
        if (!IsWait(o) || (!WaitFor(o, fd_, idle.RemainingMs()) && idle.Expired())) {
            return false;
        }
    }
}

ReceiveResult TlsChannel::Receive(char* buffer, std::size_t size, int waitMs)
{
    if (closed_) {
        WaitIdle(waitMs);
        return {};
    }
    const int want = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (bool waited = false;; waited = true) {
        // Read before waiting: decrypted bytes may already sit inside the SSL object, where a
        // poll() on the socket cannot see them.
        const int n = Guarded(api_, [&] { return api_.SSL_read(ssl_, buffer, want); });
        if (n > 0) {
            return {Received::kData, static_cast<std::size_t>(n)};
        }
        const Outcome o = Classify(api_, ssl_, n);
        if (o == Outcome::kClosed) {
            closed_ = true;
            WaitIdle(waitMs);
            return {};
        }
        if (o == Outcome::kError) {
            return {Received::kError};
        }
        // Readiness may bring only part of a TLS record; a second would-block then returns no data
        // and leaves the next wait to the caller.
        if (waited || !WaitFor(o, fd_, waitMs)) {
            return {};
        }
    }
}

} // namespace pop3::detail
