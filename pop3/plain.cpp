#include "pop3/plain.h"

namespace pop3 {

namespace {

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
    Result r = conn.Open(ui, host, port);
    if (r)
        return true;
    if (r.failure != Failure::kCancelled) {
        r.label = OpenLabel(r.failure, port);
        ui.ShowFailure(r, true);
    }
    // There is no socket library to clean up on Linux; its step stays in its place.
    ui.ShowStep(Step::kEnd, {});
    return false;
}

void SockClose(Feedback& ui, Connection& conn)
{
    ui.ShowStep(Step::kDisconnect, {});
    conn.Close();
    ui.ShowStep(Step::kEnd, {});
}

} // namespace pop3
