#include "base/text_lines.h"

#include <algorithm>

namespace base {

void TextLines::SetText(std::string text)
{
    // Made non-const so that Add() may grow a buffer nobody else shares.
    SetShared(std::make_shared<std::string>(std::move(text)));
    madeHere_ = true;
}

void TextLines::SetShared(std::shared_ptr<const std::string> shared)
{
    buffer_ = std::move(shared);
    madeHere_ = false;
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

void TextLines::Add(std::string_view line)
{
    if (buffer_ != nullptr && madeHere_ && buffer_.use_count() == 1) {
        // Ours alone, and made non-const here (SetText, below).
        auto& own = const_cast<std::string&>(*buffer_);
        spans_.push_back({own.size(), line.size()});
        own.append(line);
        return;
    }
    // Copies made before keep the buffer they share; this list gets its own.
    auto grown = std::make_shared<std::string>();
    if (buffer_ != nullptr) {
        grown->reserve(buffer_->size() + line.size());
        grown->append(*buffer_);
    }
    spans_.push_back({grown->size(), line.size()});
    grown->append(line);
    buffer_ = std::move(grown);
    madeHere_ = true;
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
    buffer_.reset();
    spans_.clear();
}

} // namespace base
