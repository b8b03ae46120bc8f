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
    // Made non-const so that Add() may grow a buffer nobody else shares.
    SetShared(std::make_shared<std::string>(std::move(text)));
    madeHere_ = true;
}

void TextLines::SetShared(std::shared_ptr<const std::string> shared)
{
    buffer_ = std::move(shared);
    madeHere_ = false;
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

void TextLines::Add(std::string_view line)
{
    const std::size_t used = buffer_ != nullptr ? buffer_->size() : 0;
    if (line.size() > kMaxBytes - std::min(used, kMaxBytes))
        return;
    if (buffer_ != nullptr && madeHere_ && buffer_.use_count() == 1) {
        // Ours alone, and made non-const here (SetText, below).
        auto& own = const_cast<std::string&>(*buffer_);
        spans_.push_back(SpanOf(own.size(), own.size() + line.size()));
        own.append(line);
        return;
    }
    // Copies made before keep the buffer they share; this list gets its own.
    auto grown = std::make_shared<std::string>();
    if (buffer_ != nullptr) {
        grown->reserve(buffer_->size() + line.size());
        grown->append(*buffer_);
    }
    spans_.push_back(SpanOf(grown->size(), grown->size() + line.size()));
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
    spans_[i].begin += static_cast<std::uint32_t>(n);
    spans_[i].length -= static_cast<std::uint32_t>(n);
}

void TextLines::Clear()
{
    buffer_.reset();
    spans_.clear();
}

} // namespace base
