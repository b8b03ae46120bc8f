#pragma once
// Header bytes outside encoded words, read for display. Old Japanese mailers
// and spam put raw ISO-2022-JP, Shift_JIS or EUC-JP in header fields, newer
// mailers raw UTF-8 (RFC 6532); none of them says which.

#include <string>
#include <string_view>

namespace mime {

// True when `bytes` hold a byte of 128 or more or ESC, so that DecodeRawText
// may change them.
bool NeedsRawDecoding(std::string_view bytes);

// The UTF-8 text of `bytes`, read by the first rule that applies:
// 1. no byte of 128 or more and no ESC: the bytes unchanged;
// 2. an ISO-2022-JP escape sequence (ESC $ or ESC ( ...) and ISO-2022-JP (the
//    table of code page 50220) reads them without an invalid sequence: that;
// 3. valid UTF-8: the bytes unchanged;
// 4. Shift_JIS (code page 932) or EUC-JP (20932), whichever reads them with
//    fewer invalid sequences, then with fewer unlikely characters (halfwidth
//    katakana, private use, C1 controls), Shift_JIS on a tie; its invalid
//    sequences, if any, become U+FFFD.
// Zero bytes are characters here (U+0000).
std::string DecodeRawText(std::string_view bytes);

} // namespace mime
