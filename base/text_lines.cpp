#include "base/text_lines.h"

#include <algorithm>

namespace base {

// Bytes [begin, end) of a buffer of at most kMaxBytes.
TextLines::Span TextLines::SpanOf(std::size_t begin, std::size_t end)
{
    return {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)};
}

void TextLines::SetText(std::string text)
{
    SetShared(std::make_shared<std::string>(std::move(text)));
}

void TextLines::SetShared(std::shared_ptr<const std::string> shared)
{
    buffer_ = std::move(shared);
    spans_.clear();
    const std::string_view text = std::string_view(*buffer_).substr(0, kMaxBytes);
    // One counting pass sizes the list at once: growing it by doubling would
    // touch twice the memory for a large message.
    spans_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    const std::size_t n = text.size();
    const char* data = text.data();
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < n) {
        const char c = data[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        spans_.push_back(SpanOf(start, i));
        i += (c == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (start < n)
        spans_.push_back(SpanOf(start, n));
}

std::string TextLines::Text() const
{
    std::size_t total = 0;
    for (const Span& s : spans_)
        total += s.length + 2;
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        out.append((*this)[i]);
        out.append("\r\n", 2);
    }
    return out;
}

} // namespace base
