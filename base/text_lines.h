#pragma once
// An ordered list of byte-string lines, the form in which multi-line POP3
// answers and stored headers are kept. Lines are views into one owned buffer,
// so a 50 MB message costs one buffer plus 16 bytes a line, not a string each.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

class TextLines {
public:
    TextLines() = default;
    explicit TextLines(std::string text) { SetText(std::move(text)); }

    // Replaces the contents with `text` split at CR LF, a lone CR or a lone LF.
    // A line end at the very end does not start another (empty) line; "" gives
    // no lines. Every byte, NUL and 8-bit bytes included, is kept.
    void SetText(std::string text);

    // All lines, each followed by CR LF.
    std::string Text() const;

    std::size_t Count() const { return spans_.size(); }
    bool Empty() const { return spans_.empty(); }

    // Line i without its line end. i must be below Count().
    std::string_view operator[](std::size_t i) const
    {
        const Span& s = spans_[i];
        return std::string_view(buffer_).substr(s.begin, s.length);
    }

    // Appends one line (it should hold no CR or LF).
    void Add(std::string_view line);
    // Removes line i (i below Count()).
    void Delete(std::size_t i);
    // Drops the first n bytes of line i (n at most its length).
    void DropPrefix(std::size_t i, std::size_t n);
    void Clear();

private:
    struct Span {
        std::size_t begin;
        std::size_t length;
    };
    std::string buffer_;
    std::vector<Span> spans_;
};

} // namespace base
