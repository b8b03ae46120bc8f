#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mail {

// A file-name-safe form of `text` (UTF-8): at most `maxUnits` UTF-16 code
// units (a surrogate half left by the cut dropped), never empty ("_") and
// never a hidden name (a leading "." becomes "_"). Each control or format
// character (Unicode Cc, Cf: DEL, C1, bidi overrides, zero-width characters)
// and each of " * / : < > ? \ | becomes one "_". Invalid UTF-8 gives "?",
// which then becomes "_".
std::string MakeSafeFileName(std::string_view text, std::size_t maxUnits);

} // namespace mail
