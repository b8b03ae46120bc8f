#pragma once
// The text pieces of the message reader (mime/message.h), apart from GMime
// so that each can be tested alone. Each walks its input once: time grows
// linearly with its length, however malformed.

#include <cstddef>
#include <string>
#include <string_view>

namespace mime {

// `text` (UTF-8) cut to at most `maxBytes` bytes, never inside a character.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

// `text` with a line end inserted wherever a line would grow past
// `maxLineBytes` bytes, between two characters: one endless line costs the
// text box seconds to lay out, many short ones do not.
std::string BreakLongLines(std::string_view text, std::size_t maxLineBytes);

// Lines joined as RFC 3676 says for format=flowed: a line ending in a space
// continues on the next line of the same quote depth ("-- " excepted); with
// `delSp` that space is removed. A leading space (space-stuffing) goes.
// Quoted lines come back as ">" per level and one space. Line ends in the
// result are LF.
std::string JoinFlowed(std::string_view text, bool delSp);

// Plain text from HTML (UTF-8 in, UTF-8 out), for reading only: tags are
// dropped, the contents of script, style, head and template are dropped
// whole, block elements break lines, a link is followed by its address in
// angle brackets (never a "javascript:" one), an image shows its alt text in
// brackets, character references are decoded, runs of blanks shrink to one
// (not inside pre). Nothing is fetched and nothing is run.
std::string HtmlToText(std::string_view html);

// The value of parameter `name` (e.g. "filename") in a Content-Type or
// Content-Disposition value `field` (unfolded), decoded to UTF-8:
// RFC 2231 (name*, and the sections name*0, name*1*, ... in order, the
// charset of section 0 for all) read through FindCharset, else DecodeRawText;
// a plain value with RFC 2047 words, or raw 8-bit bytes, through
// DecodeHeaderText as mailers send them. The RFC 2231 form wins. Empty when
// the parameter is absent. At most `maxBytes` of input value are read.
std::string DecodeParameter(std::string_view field, std::string_view name, std::size_t maxBytes);

} // namespace mime
