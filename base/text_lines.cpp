#include "base/text_lines.h"

#include <algorithm>

namespace base {

void TextLines::SetText(std::string text)
{
    buffer_ = std::move(text);
    spans_.clear();
    // One counting pass sizes the list at once: growing it by doubling would
    // touch twice the memory for a large message.
    spans_.reserve(static_cast<std::size_t>(std::count(buffer_.begin(), buffer_.end(), '\n')) + 1);
    const std::size_t n = buffer_.size();
    const char* data = buffer_.data();
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < n) {
        const char c = data[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        spans_.push_back({start, i - start});
        i += (c == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (start < n)
        spans_.push_back({start, n - start});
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

void TextLines::Add(std::string_view line)
{
    spans_.push_back({buffer_.size(), line.size()});
    buffer_.append(line);
}

void TextLines::Delete(std::size_t i)
{
    spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(i));
}

void TextLines::DropPrefix(std::size_t i, std::size_t n)
{
    spans_[i].begin += n;
    spans_[i].length -= n;
}

void TextLines::Clear()
{
    buffer_.clear();
    spans_.clear();
}

} // namespace base
