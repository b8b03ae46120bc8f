#pragma once
// What a server says it can do: one CAPA answer (RFC 2449) read once into one
// value. A session asks for it once, and once more after STLS (RFC 2595:
// what came before the handshake is not trusted).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_lines.h"
#include "pop3/connection.h"
#include "pop3/result.h"

namespace pop3 {

struct Capabilities {
    // A limit on the mailbox, as announced: "LOGIN-DELAY n" (seconds between
    // logins) or "EXPIRE n" (days a message stays), in the answer's order.
    enum class LimitKind { kLoginDelay, kExpire };
    struct Limit {
        LimitKind kind;
        std::uint64_t value;
    };

    bool pipelining = false;
    bool stls = false;
    std::vector<std::string> saslMechanisms; // "SASL PLAIN XOAUTH2", upper-cased
    std::vector<Limit> limits;               // only those with a plain number ("EXPIRE NEVER" is none)
    // A limit said "USER" before the login: its value is the user's, and only
    // a CAPA after the login tells it (RFC 2449 6.5, 6.6).
    bool limitsPerUser = false;

    bool OffersSasl(std::string_view mechanism) const;
    std::optional<std::uint64_t> LoginDelaySeconds() const;
};

// The capabilities in a CAPA answer (status line first, "." line last).
// Names are matched ignoring ASCII case; unknown lines are ignored.
Capabilities ParseCapabilities(const base::TextLines& capa);

// "CAPA" on `conn`; `capabilities` := what its answer says, only on success.
// Failures as CommandLines gives them (kRefused for a server without CAPA).
Result AskCapabilities(Connection& conn, Capabilities& capabilities);

} // namespace pop3
