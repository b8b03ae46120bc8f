#pragma once
// Where one answer ends in the byte stream from the server, and its bounds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pop3::detail {

// RFC 2449 allows status lines of 512 octets; anything near this is hostile.
inline constexpr std::size_t kMaxStatusLine = 64 * 1024;

enum class Framing {
    kSingleLine, // ends at the first CR LF
    kMultiLine,  // ends at the first CR LF "." CR LF, or after an error status line
};

// Splits one answer off the stream. Feed it the bytes as they arrive; it
// says how many of them belong to the answer (the rest is the next one's).
class Framer {
public:
    Framer(Framing framing, std::uint64_t limit) : framing_(framing), limit_(limit) {}

    // Takes the leading bytes of `data` that belong to this answer.
    std::size_t Take(std::string_view data);

    bool Done() const { return done_; }
    // The answer or its status line ran past its bound (Done() is then true).
    bool TooLong() const { return tooLong_; }
    // The status line, without its line end, as far as it has arrived.
    const std::string& StatusLine() const { return status_; }
    std::uint64_t Taken() const { return taken_; }

private:
    std::size_t TakeStatus(std::string_view data);
    std::size_t TakeBody(std::string_view data);
    void Remember(std::string_view taken);

    Framing framing_;
    std::uint64_t limit_;
    std::uint64_t taken_ = 0;
    std::string status_;
    std::size_t statusTaken_ = 0;
    bool statusDone_ = false;
    bool done_ = false;
    bool tooLong_ = false;
    char tail_[4] = {};
    std::size_t tailLength_ = 0;
};

} // namespace pop3::detail
