#pragma once
// MIME encoded words (RFC 2047, with the RFC 2231 language suffix) in both
// encodings and in every charset mime/charset.h finds, and the decoding of
// header text that holds them. Decoding tokenizes first (text and words),
// then converts runs of words; the text between them goes through
// DecodeRawText (mime/raw_text.h).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace mime {

// True when `payload` may be decoded in `encoding` ('B' or 'Q', either case):
// B holds only bytes of the base64 alphabet and '='; Q holds no blank (space
// or tab) and every '=' in it is followed by two hex digits (either case).
// An empty payload is valid.
bool IsValidPayload(char encoding, std::string_view payload);

// Appends the bytes of the base64 `payload` to `out` and gives true, or gives
// false and appends nothing when the payload is not valid B. The first '='
// ends the data; a final group of two or three characters gives its bytes
// only if the data ended at '=' or the word is `closed` by "?=" (a closed
// word may leave its padding out); a single leftover character gives none.
bool DecodePayload(std::string_view payload, bool closed, std::string& out);

// Appends the bytes of the Q `payload` to `out` and gives true: '_' is a
// space, "=XX" the byte XX, any other byte itself. Gives false and appends
// nothing when the payload is not valid Q.
bool DecodeQPayload(std::string_view payload, std::string& out);

// One piece of header text: literal bytes, or one encoded word.
struct HeaderToken {
    enum class Kind { Text, Word };
    Kind kind = Kind::Text;
    std::string_view text;    // Text: the bytes; Word: the payload
    std::string_view charset; // Word: its label without an RFC 2231 "*language"
    char encoding = 0;        // Word: 'B' or 'Q'
    bool closed = false;      // Word: ended by "?="; an open word runs to the end
    std::string_view raw;     // Word: the whole word as written
};

// Splits header text into tokens, left to right, one at a time so that a
// long text needs no token list; adjacent literal bytes form one Text token.
// A word is "=?" label "?" B-or-Q "?" payload "?=", letters in any case,
// anywhere in the text (also glued to other text). The label is 1 to 64
// bytes of printable ASCII other than the RFC 2047 specials ( ) < > @ , ; "
// / [ ] ? = (real aliases hold "." and ":"), a charset optionally followed by
// "*" and a language. The payload runs to the first "?=" at or after its
// start or, for a B word when there is none, to the end of the text (an open
// word; a Q word must be closed). A "=?" that starts no word, or whose
// payload is not valid (IsValidPayload), is literal text. Charsets are not
// looked up here.
// The views point into the text, which must outlive the tokenizer. Walking
// a whole text takes time linear in its length.
class HeaderTokenizer {
public:
    explicit HeaderTokenizer(std::string_view text) : text_(text) {}

    // Sets `token` to the next token and gives true; false at the end.
    bool Next(HeaderToken& token);

private:
    void FindWord();
    bool WordAt(std::size_t pos, HeaderToken& word);
    std::size_t CloseFrom(std::size_t pos);

    std::string_view text_;
    std::size_t pos_ = 0;       // where the next token begins
    bool searched_ = false;     // wordBegin_ and word_ describe the next word
    std::size_t wordBegin_ = 0; // where it starts; npos when there is none
    HeaderToken word_;
    std::size_t closeSearchedFrom_ = std::string_view::npos; // npos: not yet
    std::size_t close_ = 0;     // the first "?=" at or after closeSearchedFrom_
};

// `text` without bytes 0 to 32 at either end, except ESC (27): raw
// ISO-2022-JP text begins with one, and losing it would garble the rest.
constexpr std::string_view TrimPiece(std::string_view text)
{
    constexpr auto trimmed = [](char c) { return base::IsControlOrSpace(c) && c != '\x1b'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && trimmed(text[begin]))
        ++begin;
    while (end > begin && trimmed(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Unfolds one header field: its pieces (the value, then its continuation
// lines) each trimmed (TrimPiece), empty ones left out. Calls
// `onPiece(piece)` for each, and `onFold()` between two of them, where the
// unfolded field has one space.
template <typename OnPiece, typename OnFold>
void ForEachUnfoldedPiece(std::span<const std::string_view> pieces, OnPiece&& onPiece, OnFold&& onFold)
{
    bool first = true;
    for (const std::string_view piece : pieces) {
        const std::string_view trimmed = TrimPiece(piece);
        if (trimmed.empty())
            continue;
        if (!first)
            onFold();
        first = false;
        onPiece(trimmed);
    }
}

// The pieces of one header field, unfolded (ForEachUnfoldedPiece), as UTF-8.
// Every encoded word whose charset is found is decoded, however many
// charsets the field names; a word of an unknown charset stays as written. Blanks between two decoded words are dropped, and the
// bytes of neighbouring words of one charset (B and Q alike) are converted
// together, so that a character split across words survives. The text
// around the words, the joining spaces included, goes through DecodeRawText.
std::string DecodeHeaderPieces(std::span<const std::string_view> pieces);

// DecodeHeaderPieces of the single piece `text`.
std::string DecodeHeaderText(std::string_view text);

} // namespace mime
