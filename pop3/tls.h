#pragma once
// TLS on an open connection: the TLS library is loaded on first use, the
// server's certificate and name are verified. Commands go through command.h
// as on the plain connection; the connection knows its transport.

#include <string>

#include "pop3/connection.h"
#include "pop3/feedback.h"

namespace pop3 {

// Shows Step::kTlsInit; loads the TLS library if it is not loaded yet.
// False after reporting kTlsUnavailable (fatal) when it cannot be loaded;
// what did load is released and the next call tries again.
bool SslInit(Feedback& ui);

// Upgrades the open `conn` to TLS for `host`: TLS 1.2 or later; the chain
// must lead to the system's trust store and the certificate must name `host`
// (an address for an IP literal); each wait bounded. On failure it reports
// kTls with the step's label ("SSL_CTX_new", "SSL_CTX_set_default_verify_paths",
// "SSL_new", "SSL_set1_host", "OpenSSL.SslSetFd", "OpenSSL.SslConnect") and
// what the handshake saw, frees what it made and leaves the socket open; a
// cancelled handshake reports nothing. Needs a successful SslInit first.
bool SslOpen(Feedback& ui, Connection& conn, const std::string& host);

// Frees the TLS objects (connection object, then context). Reports nothing.
void SslClose(Connection& conn);

} // namespace pop3
