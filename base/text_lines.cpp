#include "base/text_lines.h"

#include <algorithm>

namespace base {

void TextLines::SetText(std::string text)
{
    SetShared(std::make_shared<std::string>(std::move(text)));
}

void TextLines::SetShared(std::shared_ptr<const std::string> shared)
{
    buffer_ = std::move(shared);
    spans_.clear();
    const std::string& text = *buffer_;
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

} // namespace base
