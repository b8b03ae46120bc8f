#pragma once
// The one answer-collection loop behind SockSendRecv and SslSendRecv, and the
// success rules of the command operations. A Channel hides plain or TLS I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pop3::detail {

enum class Received {
    kData,    // `count` bytes were stored
    kNothing, // nothing arrived in this pass (would block, waited out, interrupted)
    kClosed,  // the peer closed the connection: the exchange fails at once
    kError,   // a real error: the exchange fails at once
};

struct ReceiveResult {
    Received kind = Received::kNothing;
    std::size_t count = 0;
};

class Channel {
public:
    virtual ~Channel() = default;
    // Sends all of `bytes`, each wait bounded by the idle time-out. False when
    // the bytes could not all be sent.
    virtual bool Send(std::string_view bytes) = 0;
    // Stores up to `size` bytes in `buffer`, waiting at most `waitMs` for them.
    virtual ReceiveResult Receive(char* buffer, std::size_t size, int waitMs) = 0;
};

// Sends `command` + CR LF (nothing for an empty command), then collects until
// the answer ends with `terminator` (ASCII case ignored) or the idle time-out
// passes. 0 with `answer` := the answer; -1 with `answer` := what arrived, or
// untouched when the send failed.
std::int32_t Exchange(Channel& channel, std::string& answer, std::string command,
                      std::string_view terminator);

// True when the last terminator.size() bytes of `text` equal `terminator`,
// ASCII case ignored. An empty terminator always matches.
bool EndsWithTerminator(std::string_view text, std::string_view terminator);

// What a command operation waits for and what makes its answer a success.
struct AnswerRule {
    std::string_view terminator;
    std::string_view mark; // the answer must begin with it, ASCII case ignored
};

// One command operation: the whole answer when the exchange gives 0 and the
// answer begins with rule.mark; nothing otherwise.
std::optional<std::string> RunCommand(Channel& channel, const std::string& command,
                                      const AnswerRule& rule);

} // namespace pop3::detail
