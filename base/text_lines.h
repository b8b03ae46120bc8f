#pragma once
// An ordered list of byte-string lines, the form in which multi-line POP3
// answers and stored headers are kept. Lines are views into one buffer, so a
// 50 MB message costs one buffer plus 8 bytes a line, not a string each. The
// buffer is immutable and shared by copies (a row and the header cache hold
// one header once). A buffer holds at most kMaxBytes: every answer kept this
// way is bounded far below it; lines past it are not kept.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

class TextLines {
public:
    TextLines() = default;
    explicit TextLines(std::string text) { SetText(std::move(text)); }
    // Splits `shared` (not null) without copying it.
    explicit TextLines(std::shared_ptr<const std::string> shared) { SetShared(std::move(shared)); }

    // Replaces the contents with `text` split at CR LF, a lone CR or a lone LF.
    // A line end at the very end does not start another (empty) line; "" gives
    // no lines. Every byte, NUL and 8-bit bytes included, is kept.
    void SetText(std::string text);
    void SetShared(std::shared_ptr<const std::string> shared);
    // The buffer the lines are views into, its bytes as set. Null when
    // nothing was ever set.
    const std::shared_ptr<const std::string>& Shared() const { return buffer_; }

    // All lines, each followed by CR LF.
    std::string Text() const;

    std::size_t Count() const { return spans_.size(); }
    // What each line costs besides its bytes.
    static constexpr std::size_t kBytesPerLine = 2 * sizeof(std::uint32_t);
    static constexpr std::size_t kMaxBytes = UINT32_MAX;
    // The heap this list holds of its own (its line list; the buffer is shared).
    std::size_t IndexBytes() const { return spans_.capacity() * kBytesPerLine; }
    bool Empty() const { return spans_.empty(); }

    // Line i without its line end. i must be below Count().
    std::string_view operator[](std::size_t i) const
    {
        const Span& s = spans_[i];
        return std::string_view(*buffer_).substr(s.begin, s.length);
    }

private:
    // Offsets, not pointers or size_t: 8 bytes a line (kMaxBytes bounds them).
    struct Span {
        std::uint32_t begin;
        std::uint32_t length;
    };
    static Span SpanOf(std::size_t begin, std::size_t end);
    std::shared_ptr<const std::string> buffer_;
    std::vector<Span> spans_;
};

} // namespace base
