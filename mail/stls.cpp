#include "mail/stls.h"

#include <mutex>
#include <set>

#include "base/bytes.h"
#include "base/text_lines.h"
#include "mail/login.h"
#include "pop3/capabilities.h"
#include "pop3/command.h"
#include "pop3/plain.h"
#include "mail/messages.h"
#include "pop3/result.h"
#include "pop3/trace.h"

namespace mail {

namespace {

constexpr std::uint16_t kPop3Port = 110;

// Accounts whose server greets in plain text on their TLS port, for the
// program's life. Runs may come from more than one thread.
std::mutex gStlsMutex;
std::set<AccountId> gStlsAccounts;

bool Report(Run& run, std::string_view label, const pop3::Result& r)
{
    if (r.failure != pop3::Failure::kCancelled)
        run.ShowError(label, Severity::kAbort, Reason(r));
    return false;
}

bool Refuse(Run& run, std::string_view label, std::string_view reason)
{
    run.ShowError(label, Severity::kAbort, reason);
    return false;
}

bool Handshake(Run& run, pop3::Connection& conn, const std::string& host)
{
    const pop3::Result r = conn.StartTls(run, host);
    if (!r && r.failure != pop3::Failure::kCancelled)
        run.ShowError(r.label, Severity::kAbort, Reason(r));
    return r.ok();
}

// Greeting, CAPA and STLS on the plain connection; true when the server
// agreed to start TLS and nothing else came.
bool AskForTls(Run& run, pop3::Connection& conn, const Account& account, std::string& greeting)
{
    if (const pop3::Result r = pop3::Command(conn, "", greeting); !r) {
        // Silence where a plain greeting was remembered: the port speaks TLS
        // first again, so the next run tries implicit TLS.
        if (r.failure == pop3::Failure::kTimedOut)
            ForgetStls(account);
        return Report(run, "ERROR: 接続メッセージの取得", r);
    }
    run.ShowStatus("CAPA");
    pop3::Capabilities plain;
    const pop3::Result r = pop3::AskCapabilities(conn, plain);
    if (!r && pop3::BreaksStep(r.failure))
        return Report(run, "CAPA", r);
    if (!r || !plain.stls)
        return Refuse(run, "STLS", Words(RunText::kNoStls));
    run.ShowStatus("STLS");
    std::string answer;
    if (const pop3::Result s = pop3::Command(conn, "STLS", answer); !s)
        return s.failure == pop3::Failure::kRefused ? Refuse(run, "STLS", std::string(Words(RunText::kStlsRefused)) + "\n" + Reason(s))
                                                    : Report(run, "STLS", s);
    if (conn.HasUnreadBytes())
        return Refuse(run, "STLS", Words(RunText::kStlsInjected));
    return true;
}

// STLS from the greeting on; the capabilities are asked again over TLS, as
// RFC 2595 asks (what came before is not trusted and is not kept). A server
// that refuses CAPA over TLS offers nothing.
bool StartTlsInBand(Run& run, pop3::Connection& conn, const Account& account, std::string& greeting,
                    std::optional<pop3::Capabilities>& capabilities)
{
    if (!AskForTls(run, conn, account, greeting) || !Handshake(run, conn, account.host))
        return false;
    pop3::Capabilities overTls;
    const pop3::Result r = pop3::AskCapabilities(conn, overTls);
    if (!r && pop3::BreaksStep(r.failure))
        return Report(run, "CAPA", r);
    capabilities = r ? overTls : pop3::Capabilities{};
    return true;
}

// Implicit TLS met a plain POP3 server: a new connection with STLS. Only a
// verified handshake after STLS makes the account start with STLS from then
// on: one plain "+OK" from whatever answered must not keep the real server
// out for the program's life.
bool ReconnectForStls(Run& run, pop3::Connection& conn, const Account& account, std::string& greeting,
                      std::optional<pop3::Capabilities>& capabilities)
{
    if (pop3::Trace* trace = conn.TraceFile())
        trace->Note("plain POP3 on the TLS port: connecting again for STLS");
    conn.Close();
    if (!pop3::SockOpen(run, conn, account.host, account.port) || !StartTlsInBand(run, conn, account, greeting, capabilities))
        return false;
    RememberStls(account);
    return true;
}

} // namespace

bool UsesStls(const Account& account)
{
    if (account.port == kPop3Port)
        return true;
    const std::lock_guard lock(gStlsMutex);
    return gStlsAccounts.contains(AccountKey(account));
}

void RememberStls(const Account& account)
{
    const std::lock_guard lock(gStlsMutex);
    gStlsAccounts.insert(AccountKey(account));
}

void ForgetStls(const Account& account)
{
    const std::lock_guard lock(gStlsMutex);
    gStlsAccounts.erase(AccountKey(account));
}

void ForgetStlsAccounts()
{
    const std::lock_guard lock(gStlsMutex);
    gStlsAccounts.clear();
}

bool OpenTls(Run& run, pop3::Connection& conn, const Account& account, std::string& greeting,
             std::optional<pop3::Capabilities>& capabilities)
{
    greeting.clear();
    capabilities.reset();
    if (UsesStls(account))
        return StartTlsInBand(run, conn, account, greeting, capabilities);
    const pop3::Result r = conn.StartTls(run, account.host);
    if (r)
        return true;
    if (r.plainPeer)
        return ReconnectForStls(run, conn, account, greeting, capabilities);
    if (r.failure != pop3::Failure::kCancelled)
        run.ShowError(r.label, Severity::kAbort, Reason(r));
    return false;
}

} // namespace mail
