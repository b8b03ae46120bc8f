#pragma once
// The plain connection's steps as the sessions use them: open and close,
// with their steps and reports. Commands go through command.h.

#include <cstdint>
#include <string>

#include "pop3/connection.h"
#include "pop3/feedback.h"

namespace pop3 {

// Opens `conn` to host:port (host used exactly as typed; a name or an
// address). On failure it reports the Result with the step's label
// ("gethostbyname", "socket", "connect, port = N"), shows Step::kEnd and
// gives false; a cancelled open reports nothing.
bool SockOpen(Feedback& ui, Connection& conn, const std::string& host, std::uint16_t port);

// Closes the connection, showing Step::kDisconnect then Step::kEnd. Reports
// nothing.
void SockClose(Feedback& ui, Connection& conn);

} // namespace pop3
