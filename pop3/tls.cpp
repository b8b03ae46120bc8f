/*
 * Reduces loading the TLS library and upgrading a connection to a bool each, reporting a failed
 * Result through Feedback first, except for a cancelled handshake.
 */
#include "pop3/tls.h"

#include "pop3/openssl_loader.h"

namespace pop3 {

bool SslInit(Feedback& ui)
{
    ui.ShowStep(Step::kTlsInit, {});
    if (detail::LoadOpenSsl() != nullptr)
        return true;
    ui.ShowFailure(Result::Fail(Failure::kTlsUnavailable), true);
    return false;
}

bool SslOpen(Feedback& ui, Connection& conn, const std::string& host)
{
    const Result r = conn.StartTls(ui, host);
    if (!r && r.failure != Failure::kCancelled)
        ui.ShowFailure(r, true);
    return r.ok();
}

void SslClose(Connection& conn) { conn.StopTls(); }

} // namespace pop3
