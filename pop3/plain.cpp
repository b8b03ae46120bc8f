#include "pop3/plain.h"

#include "base/secret.h"
#include "pop3/command.h"
#include "pop3/reason.h"

namespace pop3 {

namespace {

constexpr std::string_view kStatusDisconnect = "サーバーとの接続終了";
// There is no socket library to clean up on Linux; its status text stays in its place.
constexpr std::string_view kStatusEnd = "ソケット通信を終了";

std::string OpenLabel(Failure f, std::uint16_t port)
{
    switch (f) {
    case Failure::kLookUp:
        return "gethostbyname";
    case Failure::kSocket:
        return "socket";
    default:
        return "connect, port = " + std::to_string(port);
    }
}

} // namespace

bool SockOpen(Feedback& ui, Connection& conn, const std::string& host, std::uint16_t port)
{
    const Result r = conn.Open(ui, host, port);
    if (r)
        return true;
    if (r.failure != Failure::kCancelled)
        ui.ShowFailure(OpenLabel(r.failure, port), Explain(r), true);
    ui.ShowStatus(kStatusEnd);
    return false;
}

void SockClose(Feedback& ui, Connection& conn)
{
    ui.ShowStatus(kStatusDisconnect);
    conn.Close();
    ui.ShowStatus(kStatusEnd);
}

std::int32_t SockSendRecv(Connection& conn, std::string& answer, std::string command, std::string terminator)
{
    const Result sent = conn.SendCommand(command);
    base::WipeString(command);
    if (!sent)
        return -1;
    return conn.ReceiveUntil(terminator, answer) ? 0 : -1;
}

bool SockCommand(Connection& conn, const std::string& command, std::string& answer)
{
    return Command(conn, command, answer).ok();
}

bool SockCommandLines(Connection& conn, const std::string& command, base::TextLines& lines)
{
    return CommandLines(conn, command, lines).ok();
}

} // namespace pop3
