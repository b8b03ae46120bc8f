#pragma once
// Writing to a file descriptor in full.

#include <cerrno>
#include <string_view>

#include <unistd.h>

namespace base {

// Writes all of `bytes` to `fd`, going on after interruptions and short
// writes. False when the file refused (a full disk, a closed pipe).
inline bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace base
