#include "pop3/tls.h"

#include "pop3/openssl_loader.h"
#include "pop3/plain.h"
#include "pop3/reason.h"

namespace pop3 {

namespace {
constexpr std::string_view kStatusInit = "SSL の初期化";
constexpr std::string_view kErrorUnavailable = "OpenSSL が利用できません";
} // namespace

bool SslInit(Feedback& ui)
{
    ui.ShowStatus(kStatusInit);
    if (detail::LoadOpenSsl() != nullptr)
        return true;
    ui.ShowFailure(kErrorUnavailable, {}, true);
    return false;
}

bool SslOpen(Feedback& ui, Connection& conn, const std::string& host)
{
    const Result r = conn.StartTls(ui, host);
    if (!r && r.failure != Failure::kCancelled)
        ui.ShowFailure(r.label, Explain(r), true);
    return r.ok();
}

void SslClose(Connection& conn) { conn.StopTls(); }

// The connection knows its transport: the TLS names run the same exchange.
std::int32_t SslSendRecv(Connection& conn, std::string& answer, std::string command, std::string terminator)
{
    return SockSendRecv(conn, answer, std::move(command), std::move(terminator));
}

bool SslCommand(Connection& conn, const std::string& command, std::string& answer)
{
    return SockCommand(conn, command, answer);
}

bool SslCommandLines(Connection& conn, const std::string& command, base::TextLines& lines)
{
    return SockCommandLines(conn, command, lines);
}

} // namespace pop3
