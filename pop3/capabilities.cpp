#include "pop3/capabilities.h"

#include <algorithm>
#include <charconv>

#include "base/bytes.h"
#include "pop3/command.h"

namespace pop3 {

namespace {

// The words of one capability line, trimmed, split at blanks.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    line = base::TrimControls(line);
    while (!line.empty()) {
        const std::size_t blank = line.find(' ');
        if (blank != 0)
            words.push_back(line.substr(0, blank));
        line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    }
    return words;
}

std::optional<std::uint64_t> PlainNumber(std::string_view text)
{
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), base::AsciiUpper);
    return out;
}

void AddLimit(Capabilities& caps, Capabilities::LimitKind kind, const std::vector<std::string_view>& words)
{
    if (words.size() < 2)
        return;
    if (const std::optional<std::uint64_t> n = PlainNumber(words[1]))
        caps.limits.push_back({kind, *n});
    for (std::size_t i = 1; i < words.size(); ++i)
        caps.limitsPerUser = caps.limitsPerUser || base::EqualsIgnoreAsciiCase(words[i], "USER");
}

void AddLine(Capabilities& caps, const std::vector<std::string_view>& words)
{
    using enum Capabilities::LimitKind;
    const std::string name = Upper(words.front());
    if (name == "PIPELINING")
        caps.pipelining = true;
    else if (name == "STLS")
        caps.stls = true;
    else if (name == "SASL")
        for (std::size_t i = 1; i < words.size(); ++i)
            caps.saslMechanisms.push_back(Upper(words[i]));
    else if (name == "LOGIN-DELAY")
        AddLimit(caps, kLoginDelay, words);
    else if (name == "EXPIRE")
        AddLimit(caps, kExpire, words);
}

} // namespace

bool Capabilities::OffersSasl(std::string_view mechanism) const
{
    return std::any_of(saslMechanisms.begin(), saslMechanisms.end(),
                       [&](const std::string& m) { return base::EqualsIgnoreAsciiCase(m, mechanism); });
}

std::optional<std::uint64_t> Capabilities::LoginDelaySeconds() const
{
    for (const Limit& l : limits)
        if (l.kind == LimitKind::kLoginDelay)
            return l.value;
    return std::nullopt;
}

Capabilities ParseCapabilities(const base::TextLines& capa)
{
    Capabilities caps;
    for (std::size_t i = 1; i + 1 < capa.Count(); ++i)
        if (const std::vector<std::string_view> words = Words(capa[i]); !words.empty())
            AddLine(caps, words);
    return caps;
}

Result AskCapabilities(Connection& conn, Capabilities& capabilities)
{
    base::TextLines capa;
    const Result r = CommandLines(conn, "CAPA", capa);
    if (r)
        capabilities = ParseCapabilities(capa);
    return r;
}

} // namespace pop3
