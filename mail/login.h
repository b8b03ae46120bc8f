#pragma once
// The pieces of a POP3 login that need no connection.

#include <compare>
#include <cstdint>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_lines.h"
#include "mail/run.h"
#include "pop3/capabilities.h"
#include "pop3/result.h"

namespace mail {

// ---- the account's identity ------------------------------------------------

// One mailbox as the header cache, the keyring and the trace know it: the
// host lower-cased (host names are case-blind), the port, the user id as typed.
struct AccountId {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    auto operator<=>(const AccountId&) const = default;
};
AccountId AccountKey(const Account& account);
// The same identity as one line, "user@host:port" (the keyring's key).
std::string AccountKeyText(const Account& account);

// ---- how a login answer is read (RFC 2449, RFC 3206) ------------------------

// The step whose answer is read: USER (the password not yet sent), the
// secret (PASS or APOP), or the token's AUTH.
enum class LoginStep { kUser, kPassword, kApopWithoutTimeStamp, kToken };

// The response code in an error status line ("-ERR [IN-USE] busy" gives
// "IN-USE"), upper-cased; empty when there is none.
std::string ResponseCode(std::string_view statusLine);

// What a failed or accepted login step means for the stored secret: only
// "[AUTH]" or an error without a known code to the secret itself says it is
// wrong. Every failure that is not the server's refusal is kFailed.
LoginOutcome LoginOutcomeOf(const pop3::Result& r, LoginStep step);

// The line that says in plain words what a known response code means, e.g.
// "メールボックスは他のプログラムが使用中です。"; empty for others.
std::string ResponseCodeWords(std::string_view statusLine);

// The reason below a failed token login: the transport's words, or for a
// refusal that the token is wrong or expired, the error challenge's `status`
// (may be empty) and the server's words. `idleMs` as pop3::Explain takes it.
std::string TokenRefusalReason(const pop3::Result& r, std::string_view status, int idleMs);
// Why a token was not sent: only the TLS USER/PASS mode logs in with one.
std::string TokenModeReason();

// What the server's capabilities say of the mailbox's limits, "LOGIN-DELAY
// n" and "EXPIRE n", in plain words, in the order announced; nullopt when
// they say nothing of them.
std::optional<std::string> CapabilityNotice(const pop3::Capabilities& capabilities);
// The "LOGIN-DELAY n" the capabilities announce, at most a week; zero when
// they announce none.
std::chrono::seconds CapabilityLoginDelay(const pop3::Capabilities& capabilities);
// Hands CapabilityNotice(capabilities), when there is one, to run.ServerNotice
// with CapabilityLoginDelay(capabilities).
void NoticeCapabilities(Run& run, const pop3::Capabilities& capabilities);

// The APOP time stamp of a greeting: from the first "<" through the first ">"
// after it. A missing "<" keeps the start, a missing ">" keeps the end, so a
// greeting with neither is used whole, CR LF included.
std::string ApopTimeStamp(std::string_view greeting);

// MD5 of timeStamp + password as 32 lower-case hex digits.
std::string ApopDigest(std::string_view timeStamp, std::string_view password);

// The port typed by the user: trimmed of bytes 0..32, read as a decimal
// integer (optional sign); `defaultPort` when it is not one; its low 16 bits.
std::uint16_t PortFromText(std::string_view text, std::uint16_t defaultPort);

// What a refused login may mean, as lines to add below the server's words
// (each begins with a line break; empty when there is nothing to add): APOP
// sent to a server whose greeting has no time stamp, and what the well-known
// providers behind `host` want instead.
std::string LoginRefusalHints(std::string_view host, bool apop, std::string_view greeting);

// True when `text` holds CR, LF or NUL, which would end a POP3 command line
// early and let the rest be read as another command.
bool BreaksCommandLine(std::string_view text);

} // namespace mail
