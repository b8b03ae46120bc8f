#pragma once
// Plain TCP connection to a POP3 server and the one-command exchange over it.

#include <cstdint>
#include <string>

#include "base/text_lines.h"
#include "pop3/feedback.h"

namespace pop3 {

// Connects to host:port (host used exactly as typed; a name or an address).
// Returns the connected socket, or -1 after reporting the failed step through
// `ui` ("gethostbyname", "socket", "connect, port = N"; code 3) and undoing
// what it had set up. The looked-up addresses (IPv4 or IPv6) are tried in
// order, all within one idle time-out. The socket is non-blocking: use it only
// through the routines here and in tls.h.
int SockOpen(Feedback& ui, const std::string& host, std::uint16_t port);

// Closes a socket from SockOpen, with its two status texts. Reports nothing.
void SockClose(Feedback& ui, int sock);

// Sends `command` + CR LF (nothing for an empty command) and collects the
// answer until it ends with `terminator` or the idle time-out passes.
// Returns 0 with `answer` := the whole answer; -1 on failure, with `answer` :=
// whatever had arrived (left as it was when the send itself failed).
std::int32_t SockSendRecv(int sock, std::string& answer, std::string command, std::string terminator);

// Single-line command: true when the answer is complete and begins with "+";
// `answer` (whole answer with its CR LF) is written only then.
bool SockCommand(int sock, const std::string& command, std::string& answer);

// Multi-line command: true when the answer ends with CR LF "." CR LF and begins
// with "+OK" (any case); `lines` is replaced only then.
bool SockCommandLines(int sock, const std::string& command, base::TextLines& lines);

} // namespace pop3
