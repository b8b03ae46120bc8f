#pragma once
// Conversions between UTF-8 byte strings and UTF-16 text, and cutting
// UTF-8 text short.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; each invalid byte sequence becomes `substitute`.
std::u16string Utf8ToUtf16(std::string_view text, char16_t substitute = u'\uFFFD');

// `text` cut to at most `maxBytes` at a UTF-8 character boundary: a cut that
// would fall inside a character moves back to where that character begins.
std::string_view CutAtCharacter(std::string_view text, std::size_t maxBytes);

} // namespace base
