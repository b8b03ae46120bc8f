#pragma once
// The pieces of a POP3 login that need no connection.

#include <cstdint>
#include <string>
#include <string_view>

namespace mail {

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
