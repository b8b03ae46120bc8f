#pragma once
// The server side of one accepted connection, plain or TLS, on a non-blocking
// socket. Every wait also watches the server's stop pipe, so a stopping
// server never hangs in it.

#include <string>
#include <string_view>

#include <openssl/ssl.h>

#include "tests/support/scripted_server.h"

namespace testsupport {

class ServerIo {
public:
    enum class Read { kData, kTimeout, kClosed, kStopped };

    // Takes `fd`; `tls` null for plain TCP.
    ServerIo(int fd, SSL_CTX* tls, int stopFd);
    ~ServerIo(); // closes without a closing alert if still open
    ServerIo(const ServerIo&) = delete;
    ServerIo& operator=(const ServerIo&) = delete;

    // TLS only: the server's half of the handshake; fills the TLS fields of `record`.
    bool Handshake(ConnectionRecord& record);
    // A plain connection turns TLS (STLS): the handshake with `tls`.
    bool StartTls(SSL_CTX* tls, ConnectionRecord& record);
    // Appends what arrives within `timeout` to `into`.
    Read ReadSome(std::string& into, Millis timeout);
    bool Write(std::string_view bytes);
    // False when the server is stopping.
    bool Pause(Millis length);
    void Close(Script::Step::Kind how);
    bool Stopped() const;

private:
    enum class Wait { kReady, kTimeout, kStopped };
    Wait WaitFor(short events, Millis timeout) const;
    bool TlsWait(int result, Millis timeout);

    int fd_;
    SSL* ssl_ = nullptr;
    int stopFd_;
};

} // namespace testsupport
