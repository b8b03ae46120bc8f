#include "mime/encoded_word.h"

#include <algorithm>
#include <array>
#include <optional>

#include "mime/charset.h"
#include "mime/raw_text.h"

namespace mime {

namespace {

constexpr std::size_t kNone = std::string_view::npos;
constexpr int kNotBase64 = -1;
constexpr int kNotHex = -1;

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

// The bytes a B payload may hold: the alphabet and the pad '='.
constexpr std::array<bool, 256> MakeBPayloadBytes()
{
    std::array<bool, 256> allowed{};
    for (std::size_t c = 0; c < allowed.size(); ++c)
        allowed[c] = c == '=' || kBase64Values[c] != kNotBase64;
    return allowed;
}

constexpr std::array<bool, 256> kBPayloadBytes = MakeBPayloadBytes();

constexpr int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const char upper = base::AsciiUpper(c);
    return upper >= 'A' && upper <= 'F' ? upper - 'A' + 10 : kNotHex;
}

// The bytes a label may hold: printable ASCII without the RFC 2047 specials,
// except "." and ":", which real aliases hold (ANSI_X3.4-1968, ISO_8859-1:1987).
constexpr std::array<bool, 256> MakeLabelBytes()
{
    std::array<bool, 256> allowed{};
    for (int c = 0x21; c < 0x7f; ++c)
        allowed[static_cast<std::size_t>(c)] = std::string_view("()<>@,;\"/[]?=").find(static_cast<char>(c)) == kNone;
    return allowed;
}

constexpr std::array<bool, 256> kLabelBytes = MakeLabelBytes();

// Where the label starting at `begin` ends: at its first byte that no label
// holds, or the end of the text; kNone when it would be longer than
// kMaxLabelLength. Never reads more than that many bytes.
std::size_t LabelEnd(std::string_view text, std::size_t begin)
{
    std::size_t end = begin;
    while (end < text.size() && end - begin <= kMaxLabelLength && kLabelBytes[static_cast<unsigned char>(text[end])])
        ++end;
    return end - begin > kMaxLabelLength ? kNone : end;
}

bool IsValidB(std::string_view payload)
{
    return std::all_of(payload.begin(), payload.end(), [](char c) { return kBPayloadBytes[static_cast<unsigned char>(c)]; });
}

// Stops at the first byte that makes the payload invalid, a blank or a bad
// '=', so that a check reads no further than the next "=?".
bool IsValidQ(std::string_view payload)
{
    for (std::size_t i = payload.find_first_of("= \t"); i != kNone; i = payload.find_first_of("= \t", i + 3))
        if (payload[i] != '=' || payload.size() - i < 3 || HexValue(payload[i + 1]) == kNotHex ||
            HexValue(payload[i + 2]) == kNotHex)
            return false;
    return true;
}

HeaderToken TextToken(std::string_view text)
{
    HeaderToken token;
    token.text = text;
    return token;
}

// The bytes of a valid B payload (DecodePayload without the check).
void AppendB(std::string_view payload, bool closed, std::string& out)
{
    const std::string_view data = payload.substr(0, payload.find('='));
    const std::size_t rest = data.size() % 4; // a final incomplete group
    const bool restCounts = rest >= 2 && (data.size() < payload.size() || closed);
    const std::size_t begin = out.size();
    out.resize(begin + data.size() / 4 * 3 + (restCounts ? rest - 1 : 0));
    char* to = out.data() + begin;
    unsigned bits = 0;
    for (std::size_t i = 0; i < data.size() - rest; ++i) {
        bits = (bits << 6) | static_cast<unsigned>(kBase64Values[static_cast<unsigned char>(data[i])]);
        if (i % 4 == 3) {
            *to++ = static_cast<char>((bits >> 16) & 0xFF);
            *to++ = static_cast<char>((bits >> 8) & 0xFF);
            *to++ = static_cast<char>(bits & 0xFF);
        }
    }
    if (!restCounts)
        return;
    bits = 0;
    for (const char c : data.substr(data.size() - rest))
        bits = (bits << 6) | static_cast<unsigned>(kBase64Values[static_cast<unsigned char>(c)]);
    bits <<= 6 * (4 - rest); // as if padded to a whole group
    *to++ = static_cast<char>((bits >> 16) & 0xFF);
    if (rest == 3)
        *to = static_cast<char>((bits >> 8) & 0xFF);
}

// The bytes of a valid Q payload (DecodeQPayload without the check).
void AppendQ(std::string_view payload, std::string& out)
{
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (payload[i] == '=') {
            out += static_cast<char>(HexValue(payload[i + 1]) * 16 + HexValue(payload[i + 2]));
            i += 2;
        } else {
            out += payload[i] == '_' ? ' ' : payload[i];
        }
    }
}

bool IsBlank(std::string_view text)
{
    return text.find_first_not_of(" \t") == kNone;
}

// The charsets of one field, looked up by label. A field may name any
// number of them: past what the converter cache holds, a change of charset
// may open a converter again, about a microsecond (bench/mime), at most once
// per word, so a hostile field costs time in proportion to its length and
// no more memory than the cache.
class FieldCharsets {
public:
    // The charset of `label` when it is found and converts; nullopt otherwise.
    std::optional<Charset> Admit(std::string_view label)
    {
        if (label != lastLabel_) { // a run of words repeats its label
            lastLabel_ = label;
            lastCharset_ = FindCharset(label);
            if (lastCharset_ && !CanConvert(*lastCharset_))
                lastCharset_.reset();
        }
        return lastCharset_;
    }

private:
    std::string_view lastLabel_;
    std::optional<Charset> lastCharset_;
};

// The bytes of neighbouring words of one charset, converted together.
class WordRun {
public:
    bool Empty() const { return !charset_; }

    // True when a word of `charset` may join the run.
    bool Takes(Charset charset) const { return !charset_ || *charset_ == charset; }

    void Add(Charset charset, const HeaderToken& word)
    {
        charset_ = charset;
        if (word.encoding == 'B') // the tokenizer has checked the payload
            AppendB(word.text, word.closed, bytes_);
        else
            AppendQ(word.text, bytes_);
    }

    // Appends the run's text as UTF-8 to `out`; the run is empty afterwards.
    void MoveTo(std::string& out)
    {
        if (*charset_ == kUtf8)
            out += bytes_; // CharsetToUtf8 would only copy them
        else
            out += CharsetToUtf8(*charset_, bytes_, ZeroByte::EndsText);
        bytes_.clear();
        charset_.reset();
    }

private:
    std::string bytes_;
    std::optional<Charset> charset_;
};

// Turns the tokens of one field into UTF-8. A blank after a word is held
// back until the next token shows whether it stands between two words. Raw
// text collects in out_ from textBegin_ on and is read when it ends.
class FieldDecoder {
public:
    // Room for `size` bytes of output, about what a field of that size gives.
    void Reserve(std::size_t size) { out_.reserve(size); }

    void Add(const HeaderToken& token)
    {
        if (token.kind == HeaderToken::Kind::Text)
            AddText(token.text);
        else if (const std::optional<Charset> charset = charsets_.Admit(token.charset))
            AddWord(*charset, token);
        else
            AddText(token.raw); // unknown charset: the word stays as written
    }

    std::string Finish()
    {
        EndRun();
        out_ += heldBlank_;
        EndText();
        return std::move(out_);
    }

private:
    void AddWord(Charset charset, const HeaderToken& word)
    {
        heldBlank_ = {}; // RFC 2047 6.2: not shown between two words
        if (!run_.Takes(charset))
            EndRun();
        run_.Add(charset, word);
        afterWord_ = true;
    }

    void AddText(std::string_view text)
    {
        if (afterWord_ && heldBlank_.empty() && IsBlank(text)) {
            heldBlank_ = text;
            return;
        }
        EndRun();
        out_ += heldBlank_;
        out_ += text;
        heldBlank_ = {};
        afterWord_ = false;
    }

    void EndRun()
    {
        if (run_.Empty())
            return;
        EndText();
        run_.MoveTo(out_);
        textBegin_ = out_.size();
    }

    void EndText()
    {
        const std::string_view text = std::string_view(out_).substr(textBegin_);
        if (NeedsRawDecoding(text)) {
            std::string decoded = DecodeRawText(text);
            out_.resize(textBegin_);
            out_ += decoded;
        }
        textBegin_ = out_.size();
    }

    std::string out_;
    std::size_t textBegin_ = 0;
    FieldCharsets charsets_;
    WordRun run_;
    std::string_view heldBlank_;
    bool afterWord_ = false;
};

} // namespace

bool IsValidPayload(char encoding, std::string_view payload)
{
    switch (base::AsciiUpper(encoding)) {
    case 'B':
        return IsValidB(payload);
    case 'Q':
        return IsValidQ(payload);
    default:
        return false;
    }
}

bool DecodePayload(std::string_view payload, bool closed, std::string& out)
{
    if (!IsValidB(payload))
        return false;
    AppendB(payload, closed, out);
    return true;
}

bool DecodeQPayload(std::string_view payload, std::string& out)
{
    if (!IsValidQ(payload))
        return false;
    AppendQ(payload, out);
    return true;
}

bool HeaderTokenizer::Next(HeaderToken& token)
{
    if (pos_ >= text_.size())
        return false;
    if (!searched_) {
        FindWord();
        searched_ = true;
    }
    if (wordBegin_ == pos_) {
        token = word_;
        pos_ += word_.raw.size();
        searched_ = false;
        return true;
    }
    const std::size_t textEnd = std::min(wordBegin_, text_.size()); // kNone: to the end
    token = TextToken(text_.substr(pos_, textEnd - pos_));
    pos_ = textEnd;
    return true;
}

// The next "=?" that starts a word; any other "=?" is literal text.
void HeaderTokenizer::FindWord()
{
    wordBegin_ = text_.find("=?", pos_);
    while (wordBegin_ != kNone && !WordAt(wordBegin_, word_))
        wordBegin_ = text_.find("=?", wordBegin_ + 1);
}

// Sets `word` to the word that starts at `pos` and gives true, if one does.
// A payload check stops at the first invalid byte, and every later "=?" is
// one, so the checks of all candidates together read the text about once.
bool HeaderTokenizer::WordAt(std::size_t pos, HeaderToken& word)
{
    const std::size_t labelBegin = pos + 2;
    const std::size_t labelEnd = LabelEnd(text_, labelBegin);
    if (labelEnd == kNone || labelEnd == labelBegin || text_.size() - labelEnd < 3 || text_[labelEnd] != '?' ||
        text_[labelEnd + 2] != '?')
        return false;
    const char encoding = base::AsciiUpper(text_[labelEnd + 1]);
    const std::size_t payloadBegin = labelEnd + 3;
    const std::size_t close = CloseFrom(payloadBegin);
    if (encoding == 'Q' && close == kNone)
        return false; // only a B word may be open
    const std::size_t payloadEnd = std::min(close, text_.size());
    const std::string_view payload = text_.substr(payloadBegin, payloadEnd - payloadBegin);
    if (!IsValidPayload(encoding, payload))
        return false;
    const std::string_view label = text_.substr(labelBegin, labelEnd - labelBegin);
    const std::size_t end = close == kNone ? text_.size() : close + 2;
    word = {HeaderToken::Kind::Word, payload, label.substr(0, label.find('*')), encoding, close != kNone,
            text_.substr(pos, end - pos)};
    return true;
}

// The first "?=" at or after `pos`, kNone when there is none. The answer of
// the last search serves as long as it lies at or after `pos`; words are
// looked for left to right, so the searches together read the text once.
std::size_t HeaderTokenizer::CloseFrom(std::size_t pos)
{
    const bool known = closeSearchedFrom_ != kNone && closeSearchedFrom_ <= pos && (close_ == kNone || close_ >= pos);
    if (!known) {
        closeSearchedFrom_ = pos;
        close_ = text_.find("?=", pos);
    }
    return close_;
}

std::string DecodeHeaderPieces(std::span<const std::string_view> pieces)
{
    FieldDecoder decoder;
    std::size_t size = 0;
    for (const std::string_view piece : pieces)
        size += piece.size();
    decoder.Reserve(size);
    ForEachUnfoldedPiece(
        pieces,
        [&decoder](std::string_view piece) {
            HeaderTokenizer tokenizer(piece);
            for (HeaderToken token; tokenizer.Next(token);)
                decoder.Add(token);
        },
        [&decoder] { decoder.Add(TextToken(" ")); }); // the unfolded line break
    return decoder.Finish();
}

std::string DecodeHeaderText(std::string_view text)
{
    return DecodeHeaderPieces(std::span<const std::string_view>(&text, 1));
}

} // namespace mime
