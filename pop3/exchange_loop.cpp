#include "pop3/exchange_loop.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "base/secret.h"
#include "pop3/exchange.h"
#include "pop3/idle_wait.h"

namespace pop3::detail {

namespace {

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view mark)
{
    return text.size() >= mark.size() && base::EqualsIgnoreAsciiCase(text.substr(0, mark.size()), mark);
}

// Command lines may carry a password: their copies are wiped before release.
void Wipe(std::string& text)
{
    ::explicit_bzero(text.data(), text.capacity());
    text.clear();
}

// Sends `command` + CR LF; nothing for an empty command.
bool SendLine(Channel& channel, std::string& command)
{
    if (command.empty())
        return true;
    std::string line;
    line.reserve(command.size() + kLineEnd.size());
    line.append(command).append(kLineEnd);
    const bool sent = channel.Send(line);
    base::WipeString(line); // command lines may carry a password
    base::WipeString(command);
    return sent;
}

// A server that announces the answer's size ("+OK 52428800 octets") gets its
// buffer in one piece: growing by doubling would copy a large message several
// times over. The claim is capped, since it comes from the server.
void ReserveAnnouncedSize(std::string& collected)
{
    constexpr std::size_t kMaxReservation = std::size_t{256} << 20;
    if (collected.rfind("+OK ", 0) != 0)
        return;
    std::size_t octets = 0;
    const char* first = collected.data() + 4;
    const auto [end, ec] = std::from_chars(first, collected.data() + collected.size(), octets);
    if (ec != std::errc() || end == first)
        return;
    // Room for the transfer's own CR LFs and dot-stuffing beside the octets.
    const std::size_t wanted = std::min(octets, kMaxReservation);
    collected.reserve(collected.size() + wanted + wanted / 16 + 4096);
}

} // namespace

bool EndsWithTerminator(std::string_view text, std::string_view terminator)
{
    // Only the tail takes part, so the test costs the same for any answer size.
    const std::size_t k = std::min(terminator.size(), text.size());
    return base::EqualsIgnoreAsciiCase(text.substr(text.size() - k), terminator);
}

std::int32_t Exchange(Channel& channel, std::string& answer, std::string command,
                      std::string_view terminator)
{
    if (!SendLine(channel, command)) {
        return -1;
    }
    const auto buffer = std::make_unique<char[]>(kReceiveBufferSize);
    std::string collected;
    IdleTimer idle;
    for (;;) {
        const ReceiveResult r = channel.Receive(buffer.get(), kReceiveBufferSize, idle.RemainingMs());
        if (r.kind == Received::kData) {
            const bool firstData = collected.empty();
            collected.append(buffer.get(), r.count);
            if (firstData)
                ReserveAnnouncedSize(collected);
            // Back to all zero bytes for the next receive, at the cost of what arrived.
            std::memset(buffer.get(), 0, r.count);
            idle.Touch();
        } else if (r.kind != Received::kNothing) {
            break;
        }
        if (EndsWithTerminator(collected, terminator)) {
            answer = std::move(collected);
            return 0;
        }
        if (idle.Expired()) {
            break;
        }
    }
    answer = std::move(collected);
    return -1;
}

std::optional<std::string> RunCommand(Channel& channel, const std::string& command,
                                      const AnswerRule& rule)
{
    std::string t;
    if (Exchange(channel, t, command, rule.terminator) != 0 || !base::StartsWithIgnoreAsciiCase(t, rule.mark)) {
        return std::nullopt;
    }
    return t;
}

} // namespace pop3::detail
