#pragma once
// Byte-level text helpers shared by the layers.
// Only ASCII letters fold; every other byte is compared as it stands.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace base {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when `a` and `b` have the same length and differ only in ASCII letter case.
constexpr bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    return true;
}

// True when `text` begins with `prefix`, ASCII letters compared ignoring case.
constexpr bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The part of `line` before its first blank; empty when it has none
// ("3 uid-3" gives "3"). A view into `line`.
constexpr std::string_view TextBeforeFirstBlank(std::string_view line)
{
    const std::size_t blank = line.find(' ');
    return blank == std::string_view::npos ? std::string_view() : line.substr(0, blank);
}

// The part of `line` after its first blank; all of `line` when it has none.
constexpr std::string_view TextAfterFirstBlank(std::string_view line)
{
    const std::size_t blank = line.find(' ');
    return blank == std::string_view::npos ? line : line.substr(blank + 1);
}

// True for the bytes that trimming removes: 0 to 32 (control bytes and SPACE).
constexpr bool IsControlOrSpace(char c) { return static_cast<unsigned char>(c) <= 32; }

// `text` without bytes 0 to 32 at either end; a view into `text`.
constexpr std::string_view TrimControls(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsControlOrSpace(text[begin]))
        ++begin;
    while (end > begin && IsControlOrSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// The decimal number `text` begins with ("4213 octets" gives 4213); nullopt
// when it begins with no digit or the number does not fit.
inline std::optional<std::uint64_t> ParseDecimal(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

} // namespace base
