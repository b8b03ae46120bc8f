#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mail {

// A file-name-safe form of `text` (UTF-8): at most `maxUnits` UTF-16 code
// units, control characters and " * / : < > ? \ | replaced by "_", a
// surrogate half left by the cut dropped. Invalid UTF-8 gives "?".
std::string MakeSafeFileName(std::string_view text, std::size_t maxUnits);

} // namespace mail
