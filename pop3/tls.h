#pragma once
// TLS on a connected socket: the TLS library is loaded on first use, the
// server's certificate and name are verified, commands are exchanged over it.

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "base/text_lines.h"
#include "pop3/feedback.h"

namespace pop3 {

// The TLS objects of one connection; owned by the session from SslOpen to SslClose.
struct SslSession {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
};

// Status "SSL の初期化"; loads the TLS library if it is not loaded yet.
// False after reporting "OpenSSL が利用できません" (code 3) when it cannot be
// loaded; what did load is released and the next call tries again.
bool SslInit(Feedback& ui);

// Sets TLS up on `sock` for `host` (TLS 1.2 or later; the chain must lead to
// the system's trust store and the certificate must name `host`, an address
// for an IP literal) and runs the handshake, each wait bounded by the idle
// time-out. On failure it reports the step ("SSL_CTX_new",
// "SSL_CTX_set_default_verify_paths", "SSL_new", "SSL_set1_host",
// "OpenSSL.SslSetFd", "OpenSSL.SslConnect"; code 3), frees what it made and
// leaves `sock` open. Needs a successful SslInit first.
bool SslOpen(Feedback& ui, int sock, const std::string& host, SslSession& out);

// Frees the connection object, then the context. Reports nothing.
void SslClose(SslSession& session);

// As SockSendRecv, over TLS; a closed connection waits out the idle time-out.
std::int32_t SslSendRecv(SSL* ssl, std::string& answer, std::string command, std::string terminator);

// As SockCommand, over TLS.
bool SslCommand(SSL* ssl, const std::string& command, std::string& answer);

// As SockCommandLines, over TLS, but the success mark is the first byte "+" alone.
bool SslCommandLines(SSL* ssl, const std::string& command, base::TextLines& lines);

namespace testing {
// Replaces the file names tried when the TLS library is loaded (empty lists
// restore the defaults). For tests that need the load to fail.
void SetSslLibraryNames(std::vector<std::string> sslNames, std::vector<std::string> cryptoNames);
// How many times the library has been loaded in this process.
int SslLoadCount();
} // namespace testing

} // namespace pop3
