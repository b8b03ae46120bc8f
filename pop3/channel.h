#pragma once
// One non-blocking attempt to move bytes over the plain socket or over TLS.
// The connection does the waiting between attempts.

#include <cstddef>
#include <string>
#include <string_view>

namespace pop3::detail {

enum class Moved {
    kBytes,   // `count` bytes moved
    kWait,    // nothing now: wait for `waitFor` (POLLIN or POLLOUT) and try again
    kClosed,  // the peer closed the connection
    kError,   // a real error; `error` says which
};

struct Attempt {
    Moved kind = Moved::kWait;
    std::size_t count = 0;
    short waitFor = 0;
    std::string error;

    static Attempt Bytes(std::size_t n) { return {Moved::kBytes, n, 0, {}}; }
    static Attempt WaitFor(short events) { return {Moved::kWait, 0, events, {}}; }
    static Attempt Closed() { return {Moved::kClosed, 0, 0, {}}; }
    static Attempt Error(std::string text) { return {Moved::kError, 0, 0, std::move(text)}; }
};

class Channel {
public:
    virtual ~Channel() = default;
    virtual int Fd() const = 0;
    virtual Attempt SendSome(std::string_view bytes) = 0;
    virtual Attempt ReceiveSome(char* buffer, std::size_t size) = 0;
};

} // namespace pop3::detail
