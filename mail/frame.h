#pragma once
// The frame that every POP3 run shares: TLS check, password, port, connection,
// greeting, login, the run's own body, "QUIT", tear-down and the final result.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mail/session_ui.h"
#include "base/text_lines.h"
#include "pop3/tls.h"

namespace mail {

// The command channel of one connection: the plain socket or TLS over it.
class Wire {
public:
    Wire(int sock, pop3::SslSession* tls) : sock_(sock), tls_(tls) {}
    bool Tls() const { return tls_ != nullptr; }
    bool Command(const std::string& command, std::string& answer);
    bool CommandLines(const std::string& command, base::TextLines& lines);

private:
    int sock_;
    pop3::SslSession* tls_;
};

struct Variant {
    bool tls;
    std::string_view passwordPrompt;
    std::uint16_t defaultPort;
};
inline constexpr Variant kPlainVariant{false, "通信にSSLは用いません", 110};
inline constexpr Variant kTlsVariant{true, "OpenSSLで暗号化通信を試みます", 995};

// What a body gives back: the session's result, or an error that abandons the
// session at once (no "QUIT", status left as it is) and is then shown as given.
struct BodyOutcome {
    bool sessionResult = false;
    std::optional<std::string> abandon;
};
using Body = std::function<BodyOutcome(SessionUi&, Wire&)>;

// Runs one session around `body`, which is called only after a successful
// login. Returns the session's result; the dialog's result becomes 1 or 3 if
// it is still 0 (unless the body abandoned the session).
bool RunSession(SessionUi& ui, const Variant& variant, const Body& body);

} // namespace mail
