#pragma once
// The plain connection's steps as the sessions use them: open and close with
// their status texts and reports, and the command operations.

#include <cstdint>
#include <string>

#include "base/text_lines.h"
#include "pop3/connection.h"
#include "pop3/feedback.h"

namespace pop3 {

// Opens `conn` to host:port (host used exactly as typed; a name or an
// address). On failure it reports the step ("gethostbyname", "socket",
// "connect, port = N") with its reason, shows "ソケット通信を終了" and gives
// false; a cancelled open reports nothing.
bool SockOpen(Feedback& ui, Connection& conn, const std::string& host, std::uint16_t port);

// Closes the connection, with its two status texts. Reports nothing.
void SockClose(Feedback& ui, Connection& conn);

// Sends `command` + CR LF (nothing for an empty command) and collects the
// answer until it ends with `terminator`. 0 with `answer` := the answer; -1
// with `answer` := what had arrived (left as it was when the send failed).
std::int32_t SockSendRecv(Connection& conn, std::string& answer, std::string command, std::string terminator);

// Single-line command: true when the answer begins with "+"; `answer`
// (the whole answer with its CR LF) is written only then.
bool SockCommand(Connection& conn, const std::string& command, std::string& answer);

// Multi-line command: true when the answer ends with CR LF "." CR LF and
// begins with "+OK" (any case); `lines` is replaced only then.
bool SockCommandLines(Connection& conn, const std::string& command, base::TextLines& lines);

} // namespace pop3
