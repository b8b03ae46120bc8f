#pragma once
// TLS for the runs of the two TLS modes: implicit TLS (the handshake first,
// as on port 995), or POP3 with STLS (RFC 2595) on port 110 and on a port
// where the server turned out to greet in plain text.

#include <optional>
#include <string>

#include "mail/run.h"
#include "pop3/capabilities.h"
#include "pop3/connection.h"

namespace mail {

// Starts TLS on the open `conn` for `account`, verified as pop3::SslOpen does.
// With STLS: greeting, CAPA, STLS, handshake, CAPA; `greeting` := the greeting
// (the login needs its APOP time stamp) and `capabilities` := what the CAPA
// over TLS says (none offered when it was refused); otherwise `greeting`
// stays empty and is read over TLS, and `capabilities` stays empty. Where implicit TLS meets a plain POP3 server, it connects
// once more and uses STLS; when STLS and the verified handshake succeed, the
// account's later runs start with STLS (kept in memory only), until a run
// meets no greeting in time. Never falls back to a
// plain login: a server without STLS, one that refuses it, or bytes sent
// after its "+OK" before the handshake end the run. False after reporting
// the failure (nothing for a cancel); the caller closes the socket.
bool OpenTls(Run& run, pop3::Connection& conn, const Account& account, std::string& greeting,
             std::optional<pop3::Capabilities>& capabilities);

// True when the account's runs start with STLS: port 110, or an account
// whose server answered in plain text on its TLS port and then took STLS.
bool UsesStls(const Account& account);
// Marks the account's runs as starting with STLS.
void RememberStls(const Account& account);
// Undoes RememberStls: the account's runs start with implicit TLS again.
void ForgetStls(const Account& account);
// Forgets every account marked (for tests).
void ForgetStlsAccounts();

} // namespace mail
