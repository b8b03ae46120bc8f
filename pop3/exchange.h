#pragma once
// Constants shared by the plain and the TLS exchange.

#include <cstddef>
#include <string_view>

namespace pop3 {

inline constexpr std::size_t kReceiveBufferSize = 65536;
// An exchange ends when more than this many milliseconds pass without data.
inline constexpr int kIdleTimeoutMs = 5000;
inline constexpr std::string_view kLineEnd = "\r\n";

} // namespace pop3
