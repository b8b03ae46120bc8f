#pragma once
// The four charsets the list first decoded, named by their Windows code
// pages: 65001 (UTF-8), 50220 (ISO-2022-JP), 932 (Shift_JIS, the Windows
// table) and 20932 (EUC-JP). They read through mime/charset.h.

#include <optional>
#include <string>
#include <string_view>

#include "mime/charset.h"

namespace mime {

// The charset of `codePage`, or nullopt for any other number.
std::optional<Charset> CodePageCharset(unsigned codePage);

// The UTF-16 text of `bytes` read in `codePage`, up to the first zero byte.
// Invalid sequences come back as U+FFFD, never as a failure; a code page
// without a converter (65001 included) gives empty text.
std::u16string CodePageToUnicode(unsigned codePage, std::string_view bytes);

} // namespace mime
