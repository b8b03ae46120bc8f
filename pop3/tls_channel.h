#pragma once
// TLS I/O on a non-blocking socket: the handshake and the exchange channel.
// Every wait is a poll() bounded by the idle time-out; a would-block outcome
// is a wait, never a failure.

#include <cstddef>
#include <string_view>

#include "pop3/exchange_loop.h"
#include "pop3/openssl_loader.h"

namespace pop3::detail {

// Runs SSL_connect on `ssl` (bound to a non-blocking socket) until it is done.
// False when it fails (verification included) or the server stays silent past
// the idle time-out.
bool TlsHandshake(const OpenSslApi& api, SSL* ssl);

// The exchange channel over an established TLS connection. A connection the
// server has closed delivers nothing: the exchange then waits out its idle
// time-out (without spinning) unless the answer is already complete.
class TlsChannel final : public Channel {
public:
    TlsChannel(const OpenSslApi& api, SSL* ssl);
    bool Send(std::string_view bytes) override;
    ReceiveResult Receive(char* buffer, std::size_t size, int waitMs) override;

private:
    const OpenSslApi& api_;
    SSL* ssl_;
    int fd_;
    bool closed_ = false;
};

} // namespace pop3::detail
