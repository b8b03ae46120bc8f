#pragma once
// TLS on an open connection: the TLS library is loaded on first use, the
// server's certificate and name are verified, commands are exchanged over it.

#include <cstdint>
#include <string>
#include <vector>

#include "base/text_lines.h"
#include "pop3/connection.h"
#include "pop3/feedback.h"

namespace pop3 {

// Status "SSL の初期化"; loads the TLS library if it is not loaded yet.
// False after reporting "OpenSSL が利用できません" (fatal) when it cannot be
// loaded; what did load is released and the next call tries again.
bool SslInit(Feedback& ui);

// Upgrades the open `conn` to TLS for `host`: TLS 1.2 or later; the chain
// must lead to the system's trust store and the certificate must name `host`
// (an address for an IP literal); each wait bounded. On failure it reports
// the step ("SSL_CTX_new", "SSL_CTX_set_default_verify_paths", "SSL_new",
// "SSL_set1_host", "OpenSSL.SslSetFd", "OpenSSL.SslConnect") with the reason,
// frees what it made and leaves the socket open; a cancelled handshake
// reports nothing. Needs a successful SslInit first.
bool SslOpen(Feedback& ui, Connection& conn, const std::string& host);

// Frees the TLS objects (connection object, then context). Reports nothing.
void SslClose(Connection& conn);

// As SockSendRecv, SockCommand and SockCommandLines, over TLS; the
// multi-line success mark is the first byte "+" alone.
std::int32_t SslSendRecv(Connection& conn, std::string& answer, std::string command, std::string terminator);
bool SslCommand(Connection& conn, const std::string& command, std::string& answer);
bool SslCommandLines(Connection& conn, const std::string& command, base::TextLines& lines);

namespace testing {
// Replaces the file names tried when the TLS library is loaded (empty lists
// restore the defaults). For tests that need the load to fail.
void SetSslLibraryNames(std::vector<std::string> sslNames, std::vector<std::string> cryptoNames);
// How many times the library has been loaded in this process.
int SslLoadCount();
} // namespace testing

} // namespace pop3
