#pragma once
// The frame that every POP3 run shares: TLS check, password, connection,
// greeting, login, the run's own body, "QUIT", tear-down and the final result.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mail/run.h"
#include "pop3/capabilities.h"
#include "pop3/connection.h"
#include "pop3/result.h"

namespace mail {

struct Variant {
    bool tls;
    std::string_view passwordPrompt;
    std::uint16_t defaultPort;
};
inline constexpr Variant kPlainVariant{false, "通信にSSLは用いません", 110};
inline constexpr Variant kTlsVariant{true, "OpenSSLで暗号化通信を試みます", 995};

// What a body works with: the run, the account, the logged-in connection and
// the server's capabilities once known (read over TLS right after STLS, or
// asked by ServerCapabilities()).
struct Session {
    Run& run;
    const Account& account;
    pop3::Connection& conn;
    std::optional<pop3::Capabilities> capabilities{};
    bool capabilitiesNoticed = false; // their limits went to run.ServerNotice
};

// What a body gives back: the session's result, or an error that abandons the
// session at once (no "QUIT", status left as it is) and is then shown as given.
struct BodyOutcome {
    bool sessionResult = false;
    std::optional<std::string> abandon;
};
using Body = std::function<BodyOutcome(Session&)>;

// Runs one session around `body`, which is called only after a successful
// login. Decides the run's result by the body's (unless something decided
// it first) and returns it. After a Cancel
// the session ends at once: "QUIT" goes out only when no answer is owed, and
// its answer is awaited for at most kGoodbyeMs.
inline constexpr int kGoodbyeMs = 1000;
RunResult RunSession(Run& run, const Body& body);

// How far a session got, step by step (for the login test, which says so in
// plain words). Each flag is set once its step has succeeded.
struct SessionSteps {
    bool connected = false;  // the socket is open
    bool tls = false;        // the verified TLS handshake is done (also after STLS)
    bool greeted = false;    // the server's greeting was read
    std::optional<LoginOutcome> login; // set once a login was sent
    bool quit = false;       // "QUIT" was answered with "+OK"
};
// The same session, recording into `steps` how far it got.
RunResult RunSession(Run& run, const Body& body, SessionSteps& steps);

// Reports a failed command with its label and reason: nothing for a step the
// user cancelled (the run then ends as cancelled).
void ReportFailure(Session& s, std::string_view label, const pop3::Result& r);

// The capabilities known without asking: those read after STLS, or asked
// already in this session; else nullptr.
const pop3::Capabilities* KnownCapabilities(const Session& s);

// The session's capabilities, asking "CAPA" only when none are known or a
// limit in those read before the login waits for it ("USER"): at most once
// per session after the login. The first call hands
// their limits to run.ServerNotice. A refused CAPA counts as none offered; a
// broken one is reported (the connection is then out of step).
const pop3::Capabilities& ServerCapabilities(Session& s);

} // namespace mail
