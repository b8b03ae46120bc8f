#include "mime/encoded_word.h"

#include <algorithm>
#include <optional>

#include "base/bytes.h"
#include "mime/codepage.h"

namespace mime {

namespace {

constexpr int kNotBase64 = -1;

constexpr std::array<int, 256> MakeBase64Values()
{
    std::array<int, 256> values{};
    values.fill(kNotBase64);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return values;
}

constexpr std::array<int, 256> kBase64Values = MakeBase64Values();

// Length of "=?" label "?B?" when it starts at `pos` of `text`, else 0.
std::size_t PatternLengthAt(std::string_view text, std::size_t pos, std::string_view label)
{
    const std::size_t length = label.size() + 5;
    if (text.size() - pos < length || text[pos] != '=' || text[pos + 1] != '?')
        return 0;
    const std::string_view tail = text.substr(pos + 2 + label.size(), 3);
    if (!base::EqualsIgnoreAsciiCase(text.substr(pos + 2, label.size()), label) || !base::EqualsIgnoreAsciiCase(tail, "?B?"))
        return 0;
    return length;
}

struct WordSpan {
    std::size_t charset;
    std::string_view payload;
    bool closed;
    std::size_t end; // index just past the word
};

// The word whose payload starts at `payloadBegin`: up to the first "?=" at or
// after it (closed), or to the end of `text` (open).
WordSpan WordFrom(std::string_view text, std::size_t payloadBegin, std::size_t charset)
{
    const std::size_t close = text.find("?=", payloadBegin);
    if (close == std::string_view::npos)
        return {charset, text.substr(payloadBegin), false, text.size()};
    return {charset, text.substr(payloadBegin, close - payloadBegin), true, close + 2};
}

// The word of any of kCharsets that starts at `pos`, if there is one.
std::optional<WordSpan> WordAt(std::string_view text, std::size_t pos)
{
    for (std::size_t c = 0; c < kCharsets.size(); ++c)
        if (const std::size_t length = PatternLengthAt(text, pos, kCharsets[c].label))
            return WordFrom(text, pos + length, c);
    return std::nullopt;
}

bool IsBlank(std::string_view text)
{
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

// Collects the bytes of neighbouring words of one charset and converts them
// together into `out` when the run ends.
class WordRun {
public:
    explicit WordRun(std::string& out) : out_(out) {}

    void Add(const HeaderToken& word)
    {
        if (charset_ && *charset_ != word.charset)
            Flush();
        charset_ = word.charset;
        DecodePayload(word.text, word.closed, bytes_);
    }

    void Flush()
    {
        if (!charset_)
            return;
        out_ += ConvertFromCodePage(kCharsets[*charset_].codePage, bytes_);
        bytes_.clear();
        charset_.reset();
    }

private:
    std::string& out_;
    std::string bytes_;
    std::optional<std::size_t> charset_;
};

// Turns the tokens of one field into UTF-8. A blank after a word is held
// back until the next token shows whether it stands between two words.
class FieldDecoder {
public:
    void Add(const HeaderToken& token)
    {
        if (token.kind == HeaderToken::Kind::Word) {
            heldBlank_ = {}; // RFC 2047 6.2: not shown between two words
            run_.Add(token);
            afterWord_ = true;
            return;
        }
        if (afterWord_ && heldBlank_.empty() && IsBlank(token.text)) {
            heldBlank_ = token.text;
            return;
        }
        run_.Flush();
        out_ += heldBlank_;
        out_ += token.text;
        heldBlank_ = {};
        afterWord_ = false;
    }

    std::string Finish()
    {
        run_.Flush();
        out_ += heldBlank_;
        return std::move(out_);
    }

private:
    std::string out_;
    WordRun run_{out_};
    std::string_view heldBlank_;
    bool afterWord_ = false;
};

} // namespace

void DecodePayload(std::string_view payload, bool closed, std::string& out)
{
    unsigned bits = 0;
    int count = 0; // characters taken in the current group of four
    bool endedAtPad = false;
    for (const char c : payload) {
        if (c == '=') {
            endedAtPad = true;
            break;
        }
        const int value = kBase64Values[static_cast<unsigned char>(c)];
        if (value == kNotBase64)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    if (count < 2 || !(endedAtPad || closed))
        return;
    bits <<= 6 * (4 - count); // as if padded to a whole group
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (count == 3)
        out += static_cast<char>((bits >> 8) & 0xFF);
}

bool HeaderTokenizer::Next(HeaderToken& token)
{
    if (pos_ >= text_.size())
        return false;
    if (!searched_) {
        // The next "=?" that starts a word; any other "=?" is literal text.
        std::optional<WordSpan> word;
        wordBegin_ = text_.find("=?", pos_);
        while (wordBegin_ != std::string_view::npos && !(word = WordAt(text_, wordBegin_)))
            wordBegin_ = text_.find("=?", wordBegin_ + 1);
        if (word) {
            word_ = {HeaderToken::Kind::Word, word->payload, word->charset, word->closed};
            wordEnd_ = word->end;
        }
        searched_ = true;
    }
    if (wordBegin_ == pos_) {
        token = word_;
        pos_ = wordEnd_;
        searched_ = false;
        return true;
    }
    const std::size_t textEnd = std::min(wordBegin_, text_.size()); // npos: to the end
    token = {HeaderToken::Kind::Text, text_.substr(pos_, textEnd - pos_)};
    pos_ = textEnd;
    return true;
}

bool DecodeEncodedWord(std::string_view text, std::string_view label, unsigned codePage, std::string& out)
{
    for (std::size_t pos = text.find("=?"); pos != std::string_view::npos; pos = text.find("=?", pos + 1)) {
        const std::size_t length = PatternLengthAt(text, pos, label);
        if (length == 0)
            continue;
        const WordSpan word = WordFrom(text, pos + length, 0);
        std::string bytes;
        DecodePayload(word.payload, word.closed, bytes);
        std::string result(text.substr(0, pos));
        result += ConvertFromCodePage(codePage, bytes);
        result += text.substr(word.end);
        out = std::move(result);
        return true;
    }
    return false;
}

std::string DecodeHeaderPieces(std::span<const std::string_view> pieces)
{
    FieldDecoder decoder;
    bool first = true;
    for (const std::string_view piece : pieces) {
        const std::string_view trimmed = base::TrimControls(piece);
        if (trimmed.empty())
            continue;
        if (!first)
            decoder.Add({HeaderToken::Kind::Text, " "}); // the unfolded line break
        first = false;
        HeaderTokenizer tokenizer(trimmed);
        for (HeaderToken token; tokenizer.Next(token);)
            decoder.Add(token);
    }
    return decoder.Finish();
}

std::string DecodeHeaderText(std::string_view text)
{
    return DecodeHeaderPieces(std::span<const std::string_view>(&text, 1));
}

} // namespace mime
