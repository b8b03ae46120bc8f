#pragma once
// Charsets as mailers name them, read through ICU converters. Labels are
// matched through ICU's alias table (IANA names and their aliases, ignoring
// ASCII case and the separators "-", "_" and " "), not through lists of our own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mime {

// A charset that header bytes are read in. `converter` is the ICU converter's
// name as ICU's alias table gives it (static storage); null is UTF-8, whose
// bytes are the text. Two charsets are the same when their converters are.
struct Charset {
    const char* converter = nullptr;

    bool operator==(const Charset& other) const;
};

inline constexpr Charset kUtf8{};

// The longest label looked up; RFC 2047 words are at most 75 bytes in all.
inline constexpr std::size_t kMaxLabelLength = 64;

// The charset `label` names, or nullopt when no ICU converter reads it (also
// for an empty label, one longer than kMaxLabelLength, or one with a zero
// byte or ICU's option syntax ",").
// Where mailers send a wider table under a narrower name, the wider one is
// read: gb2312 as GB18030, EUC-KR as windows-949, ISO-8859-1 as windows-1252;
// the Shift_JIS names read as windows-932 (ICU's own choice), and ICU's
// missing ISO-2022-JP-MS and CP50220 to CP50222 as ISO-2022-JP.
std::optional<Charset> FindCharset(std::string_view label);

// True when `charset` can be converted: UTF-8, or a converter that opens.
bool CanConvert(Charset charset);

// How a zero byte is read.
enum class ZeroByte {
    EndsText, // the text ends before it, as the Windows conversion read encoded
              // words; not in UTF-16 or UTF-32, whose characters hold zero bytes
    IsText,   // U+0000, like any other character
};

// The UTF-16 text of `bytes` read in `charset`. Every invalid or unmapped
// sequence is U+FFFD, never a failure; UTF-8 goes through the same rule.
// Empty when the converter cannot be opened.
std::u16string CharsetToUtf16(Charset charset, std::string_view bytes, ZeroByte zero);

// The UTF-8 text of `bytes` read in `charset`: for UTF-8 the bytes unchanged
// and unvalidated, zero bytes included (deliberate and kept: the list always
// showed them so); otherwise CharsetToUtf16 encoded as UTF-8.
std::string CharsetToUtf8(Charset charset, std::string_view bytes, ZeroByte zero);

// The converters this thread keeps open for reuse: at most
// kConverterCacheSize, the least recently used one closed to make room.
inline constexpr std::size_t kConverterCacheSize = 16;
std::size_t OpenConverterCount();

} // namespace mime
