/*
 * Turns header bytes of unstated charset into UTF-8 by trial. Input goes from cheap byte tests to
 * full table readings, and each step returns as soon as its rule fits. Only the last step
 * compares: it scores two readings by their invalid and unlikely characters. No state is kept
 * between calls.
 */
#include "mime/raw_text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <optional>

#include <unicode/utf8.h>

#include "base/utf.h"
#include "mime/codepage.h"

namespace mime {

namespace {

constexpr char kEsc = '\x1b';

struct Range {
    char16_t first;
    char16_t last;
};

// Characters that a Japanese header seldom holds but that one Japanese
// table makes of the other's bytes: EUC-JP read as Shift_JIS gives halfwidth
// katakana and, from F0 to F9, the user-defined (private use) area.
constexpr std::array<Range, 3> kUnlikely{{
    {0x0080, 0x009F}, // C1 controls
    {0xE000, 0xF8FF}, // private use
    {0xFF61, 0xFF9F}, // halfwidth katakana
}};

bool IsUnlikely(char16_t c)
{
    return std::any_of(kUnlikely.begin(), kUnlikely.end(), [c](Range r) { return c >= r.first && c <= r.last; });
}

struct Reading {
    std::u16string text;
    std::size_t invalid = 0;  // U+FFFD: the tables used here never map to it
    std::size_t unlikely = 0;

    // Unlikely characters count only when the invalid counts are equal: 0 invalid and 5 unlikely
    // beats 1 and 0. An equal score is not better, so a tie goes to `other`.
    bool BetterThan(const Reading& other) const
    {
        return invalid != other.invalid ? invalid < other.invalid : unlikely < other.unlikely;
    }
};

Reading Read(unsigned codePage, std::string_view bytes)
{
    Reading reading;
    if (const std::optional<Charset> charset = CodePageCharset(codePage))
        reading.text = CharsetToUtf16(*charset, bytes, ZeroByte::IsText);
    for (const char16_t c : reading.text) {
        reading.invalid += c == u'\uFFFD' ? 1 : 0;
        reading.unlikely += IsUnlikely(c) ? 1 : 0;
    }
    return reading;
}

bool HasIso2022JpEscape(std::string_view bytes)
{
    for (std::size_t i = bytes.find(kEsc); i != std::string_view::npos; i = bytes.find(kEsc, i + 1))
        if (i + 1 < bytes.size() && (bytes[i + 1] == '$' || bytes[i + 1] == '('))
            return true;
    return false;
}

bool IsValidUtf8(std::string_view bytes)
{
    // U8_NEXT works with int32_t indexes here, so longer input counts as not UTF-8.
    if (bytes.size() > INT32_MAX)
        return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

} // namespace

bool NeedsRawDecoding(std::string_view bytes)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed and never match.
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return c == kEsc || static_cast<unsigned char>(c) >= 0x80; });
}

std::string DecodeRawText(std::string_view bytes)
{
    if (!NeedsRawDecoding(bytes))
        return std::string(bytes);
    // This comes before the UTF-8 test because ISO-2022-JP uses 7-bit bytes only: it is valid
    // UTF-8 and would be returned with its escapes undecoded.
    if (HasIso2022JpEscape(bytes)) {
        const Reading jis = Read(50220, bytes);
        if (jis.invalid == 0)
            return base::Utf16ToUtf8(jis.text);
    }
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    // EUC-JP A4 A2 is U+3042 in its own table but U+FF64 U+FF62 in Shift_JIS: both have 0 invalid,
    // and 0 unlikely beats 2.
    const Reading sjis = Read(932, bytes);
    const Reading euc = Read(20932, bytes);
    return base::Utf16ToUtf8(euc.BetterThan(sjis) ? euc.text : sjis.text);
}

} // namespace mime
