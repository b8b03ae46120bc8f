#pragma once
// Header field lookup, encoded-word decoding and the texts of one list row.
// Everything works on byte strings holding UTF-8 and keeps no state between calls.

#include <string>
#include <string_view>

#include "base/text_lines.h"

namespace mime {

// The first field `name` (with its colon, e.g. "Date:") of `header`, matched
// at the start of a line ignoring ASCII case, undecoded; folded lines are
// trimmed (TrimPiece in mime/encoded_word.h: bytes 0 to 32, but not ESC) and
// joined by one space. "?(" + name + ")" when the field is absent.
std::string GetHeaderRaw(const base::TextLines& header, std::string_view name);

// The same field as display text in UTF-8 (DecodeHeaderPieces: encoded words
// and raw 8-bit text decoded); empty when absent.
std::string GetHeaderDecoded(const base::TextLines& header, std::string_view name);

} // namespace mime
