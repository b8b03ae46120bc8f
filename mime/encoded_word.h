#pragma once
// MIME encoded words (RFC 2047) of the B encoding in the four charsets the
// list decodes, and the decoding of header text that holds them. Decoding
// tokenizes first (text and words), then converts runs of words.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace mime {

struct Charset {
    std::string_view label; // as in "=?" label "?B?", matched ignoring ASCII case
    unsigned codePage;      // the Windows code page its bytes are read in
};

inline constexpr std::array<Charset, 4> kCharsets{{
    {"UTF-8", 65001},
    {"ISO-2022-JP", 50220},
    {"SHIFT_JIS", 932},
    {"EUC-JP", 20932},
}};

// Appends the bytes of the base64 `payload` to `out`, leniently: bytes outside
// the alphabet are skipped, the first '=' ends the data, and a final group of
// two or three characters gives its bytes only if the data ended at '=' or
// the word is `closed` by "?=". Never fails.
void DecodePayload(std::string_view payload, bool closed, std::string& out);

// One piece of header text: literal bytes, or one encoded word of kCharsets.
struct HeaderToken {
    enum class Kind { Text, Word };
    Kind kind = Kind::Text;
    std::string_view text;   // Text: the bytes; Word: the base64 payload
    std::size_t charset = 0; // Word: index into kCharsets
    bool closed = false;     // Word: ended by "?="; an open word runs to the end
};

// Splits header text into tokens, left to right, one at a time so that a
// long text needs no token list; adjacent literal bytes form one Text token.
// The views point into the text, which must outlive the tokenizer. Walking
// a whole text takes time linear in its length.
class HeaderTokenizer {
public:
    explicit HeaderTokenizer(std::string_view text) : text_(text) {}

    // Sets `token` to the next token and gives true; false at the end.
    bool Next(HeaderToken& token);

private:
    std::string_view text_;
    std::size_t pos_ = 0;         // where the next token begins
    bool searched_ = false;       // the fields below describe the next word
    std::size_t wordBegin_ = 0;   // where it starts; npos when there is none
    std::size_t wordEnd_ = 0;     // just past it
    HeaderToken word_;
};

// Decodes the first encoded word "=?" label "?B?" ... in `text` (label and B
// matched ignoring ASCII case): sets `out` to the bytes before it, the word's
// text in `codePage` as UTF-8, and the bytes after it, and gives true.
// Gives false and leaves `out` untouched when `text` has no such word.
bool DecodeEncodedWord(std::string_view text, std::string_view label, unsigned codePage, std::string& out);

// The pieces of one header field (its value, then its continuation lines) as
// UTF-8: each piece trimmed of bytes 0 to 32, empty ones left out, the rest
// joined by one space except between two encoded words. Every word of the
// four charsets is decoded; blanks between two words are dropped, and the
// bytes of neighbouring words of one charset are converted together so that
// a character split across words survives. Other bytes pass unchanged.
std::string DecodeHeaderPieces(std::span<const std::string_view> pieces);

// DecodeHeaderPieces of the single piece `text`.
std::string DecodeHeaderText(std::string_view text);

} // namespace mime
