#pragma once
// An ordered list of byte-string lines, the form in which multi-line POP3
// answers and stored headers are kept. Lines are views into one buffer, so a
// 50 MB message costs one buffer plus 16 bytes a line, not a string each. The
// buffer is immutable and shared by copies (a row shown by the window, the
// run's own item and the header cache hold one header once).

#include <cstddef>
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
    static constexpr std::size_t kBytesPerLine = 2 * sizeof(std::size_t);
    bool Empty() const { return spans_.empty(); }

    // Line i without its line end. i must be below Count().
    std::string_view operator[](std::size_t i) const
    {
        const Span& s = spans_[i];
        return std::string_view(*buffer_).substr(s.begin, s.length);
    }

private:
    struct Span {
        std::size_t begin;
        std::size_t length;
    };
    std::shared_ptr<const std::string> buffer_;
    std::vector<Span> spans_;
};

} // namespace base
