#pragma once
// The moment a "Date:" field means, for sorting the message list by date.
// Plain C++ (no Qt): the rules are RFC 5322's, with its obsolete forms.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ui {

// Seconds since 1970-01-01 00:00 UTC that the RFC 5322 date-time `text` means,
// or nothing when it cannot be read. Tolerated besides the standard form: no
// day name, no seconds, no time (midnight), no zone (UTC), two- and
// three-digit years (RFC 5322 4.3), named zones (UT, GMT, the US zones, JST;
// military letters count as UTC), comments in parentheses, any spacing, and
// the asctime order ("Mon Jan  2 10:00:00 2023"). Reads at most
// kMaxDateTextBytes bytes; never throws.
inline constexpr std::size_t kMaxDateTextBytes = 256;
[[nodiscard]] std::optional<std::int64_t> ParseMessageDate(std::string_view text);

} // namespace ui
