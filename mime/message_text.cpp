/*
 * Turns pieces of a mail message into readable UTF-8 text. Its public functions are independent of
 * each other and keep nothing between calls: two cut or break long text, one joins flowed lines,
 * one reduces HTML to plain text and one decodes a header parameter. For HTML, a reader object
 * moves forward through the markup, sending tags one way, character references another and
 * remaining characters a third, while its fields carry the owed blank, the open link and the pre
 * state between them. For parameters, the field is first split into raw pairs, and only then is a
 * form chosen and its charset applied.
 */
#include "mime/message_text.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "mime/charset.h"
#include "mime/encoded_word.h"
#include "mime/raw_text.h"

namespace mime {

namespace {

using base::AsciiLower;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Writes one code point as one to four UTF-8 bytes: the lead byte takes the top bits and each
// later byte six more. U+20AC lies below 0x10000, so it becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c)
{
    // Zero, surrogates and values past U+10FFFF become U+FFFD, so a numeric reference in HTML
    // cannot put a NUL or an invalid sequence into the text. DecodeEntity relies on this for its
    // clamped overflow value.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Gives 0 to 15, or -1 for a character that is no hex digit; callers test the sign before they use
// the value.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = AsciiLower(c);
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = AsciiLower(c);
    return lower;
}

// Calls `onLine(line)` for each line of `text`, without its CR LF or LF.
template <typename OnLine>
void ForEachLine(std::string_view text, OnLine&& onLine)
{
    // Text that ends in LF gives no extra empty line after it, and a last line without LF is still
    // passed on: "a\r\nb" gives "a" and "b".
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        onLine(line);
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
}

} // namespace

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // A continuation byte at the cut means that a character straddles it, so the cut moves back to
    // that character's lead byte. Three steps are enough for the longest UTF-8 character; in
    // malformed text the limit keeps the cut from sliding further. The result can be empty when
    // the first character alone is longer than maxBytes.
    for (int back = 0; back < 3 && end > 0 && IsContinuationByte(text[end]); ++back)
        --end;
    return text.substr(0, end);
}

std::string BreakLongLines(std::string_view text, std::size_t maxLineBytes)
{
    std::string out;
    out.reserve(text.size() + text.size() / std::max<std::size_t>(maxLineBytes, 1));
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        // The line keeps its LF, so appending what is left of it later also restores the original
        // line end.
        std::string_view line = text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
        text.remove_prefix(line.size());
        // The extra 1 leaves room for the LF the line carries. With a limit of 4, "abcd\n" stays
        // whole, while "abcdefghi\n" becomes "abcd\n", "efgh\n" and "i\n". The limit must be at
        // least 1, since the loop ends by removing a non-empty piece each time.
        while (line.size() > maxLineBytes + 1) {
            std::string_view piece = CutUtf8(line, maxLineBytes);
            if (piece.empty())
                piece = line.substr(0, maxLineBytes); // not UTF-8: any place will do
            out.append(piece).append(1, '\n');
            line.remove_prefix(piece.size());
        }
        out += line;
    }
    return out;
}

// ---- format=flowed ----

std::string JoinFlowed(std::string_view text, bool delSp)
{
    std::string out;
    out.reserve(text.size());
    bool open = false; // the last line was flowed: the next one of its depth continues it
    std::size_t openDepth = 0;
    ForEachLine(text, [&](std::string_view line) {
        // A line made up of ">" alone finds no other character; the min then makes its depth the
        // whole length and its body empty.
        const std::size_t depth = std::min(line.find_first_not_of('>'), line.size());
        std::string_view body = line.substr(depth);
        // The stuffed space goes before the flowed test, so a line holding a single space counts
        // as empty and ends its paragraph.
        if (!body.empty() && body.front() == ' ')
            body.remove_prefix(1);
        const bool flowed = !body.empty() && body.back() == ' ' && body != "-- ";
        // A new output line starts unless the previous line was flowed at this same depth. If it
        // was flowed at another depth, its line is ended first, so text of different quote levels
        // never runs together. For example "> a \n> b\n" gives "> a b\n", or "> ab\n" with delSp.
        if (!(open && depth == openDepth)) {
            if (open)
                out += '\n';
            if (depth > 0)
                out.append(depth, '>').append(1, ' ');
        }
        if (flowed && delSp)
            body.remove_suffix(1);
        out += body;
        open = flowed;
        openDepth = depth;
        if (!flowed)
            out += '\n';
    });
    // The last line was flowed but nothing followed to continue it, so its line end is still owed.
    if (open)
        out += '\n';
    return out;
}

// ---- HTML ----

namespace {

struct NamedEntity {
    std::string_view name;
    char32_t code;
};

// Names are matched exactly, case included; a name that is not listed here stays in the text as
// written.
constexpr std::array kEntities{
    NamedEntity{"amp", U'&'},      NamedEntity{"lt", U'<'},       NamedEntity{"gt", U'>'},
    NamedEntity{"quot", U'"'},     NamedEntity{"apos", U'\''},    NamedEntity{"nbsp", U' '},
    NamedEntity{"copy", U'©'},     NamedEntity{"reg", U'®'},      NamedEntity{"trade", U'™'},
    NamedEntity{"hellip", U'…'},   NamedEntity{"mdash", U'—'},    NamedEntity{"ndash", U'–'},
    NamedEntity{"laquo", U'«'},    NamedEntity{"raquo", U'»'},    NamedEntity{"middot", U'·'},
    NamedEntity{"bull", U'•'},     NamedEntity{"yen", U'¥'},      NamedEntity{"euro", U'€'},
    NamedEntity{"times", U'×'},    NamedEntity{"divide", U'÷'},   NamedEntity{"lsquo", U'‘'},
    NamedEntity{"rsquo", U'’'},    NamedEntity{"ldquo", U'“'},    NamedEntity{"rdquo", U'”'},
};

// Decodes the character reference at `at` of `text` into `out`; gives where
// reading goes on. A "&" that starts none is itself.
std::size_t DecodeEntity(std::string_view text, std::size_t at, std::string& out)
{
    // The ";" is looked for only within 32 bytes of the "&", so text full of bare "&" costs a
    // fixed amount for each one instead of a scan to the end.
    constexpr std::size_t kLongest = 32;
    const std::size_t semi = text.substr(at, kLongest).find(';');
    const auto literal = [&] {
        out += '&';
        return at + 1;
    };
    // A ";" directly after the "&" would leave an empty name, and name.front() below needs at
    // least one character.
    if (semi == std::string_view::npos || semi < 2)
        return literal();
    const std::string_view name = text.substr(at + 1, semi - 1);
    const std::size_t next = at + semi + 1;
    if (name.front() != '#') {
        for (const NamedEntity& entity : kEntities)
            if (entity.name == name) {
                AppendUtf8(out, entity.code);
                return next;
            }
        return literal();
    }
    // For "&#x41;" the name is "#x41", the digits are "41" and the code is 0x41, the letter A;
    // without the x, "&#65;" gives the same.
    const bool hex = name.size() > 1 && AsciiLower(name[1]) == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    char32_t code = 0;
    for (const char d : digits) {
        const int v = hex ? HexValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
        if (v < 0)
            return literal();
        // Clamping at 0x110000, one past the last code point, keeps a long run of digits from
        // wrapping round to a valid character. The next multiplication still fits in 32 bits, and
        // AppendUtf8 turns the clamped value into U+FFFD.
        code = std::min<char32_t>(code * (hex ? 16 : 10) + static_cast<char32_t>(v), 0x110000);
    }
    if (digits.empty())
        return literal();
    AppendUtf8(out, code);
    return next;
}

std::string DecodeEntities(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&')
            i = DecodeEntity(text, i, out);
        else
            out += text[i++];
    }
    return out;
}

// Elements whose contents are never text to read. For the ones marked
// `toEnd`, a missing end tag drops the rest of the document: script text must
// never show. A missing </head> or </title> is ignored instead, since broken
// mailers leave them open around the whole body.
struct SkippedElement {
    std::string_view name;
    bool toEnd;
};
constexpr std::array kSkipped{
    SkippedElement{"script", true}, SkippedElement{"style", true},  SkippedElement{"template", true},
    SkippedElement{"iframe", true}, SkippedElement{"object", true}, SkippedElement{"svg", true},
    SkippedElement{"head", false},  SkippedElement{"title", false},
};

// Elements that begin and end a line of text.
constexpr std::string_view kBlockElements[]{
    "br",      "p",   "div",     "tr",     "h1",      "h2",     "h3",    "h4",
    "h5",      "h6",  "table",   "ul",     "ol",      "blockquote", "hr", "pre",
    "dl",      "dt",  "dd",      "section","article", "header", "footer","nav",
    "form",    "address", "center", "caption", "tbody", "thead", "tfoot", "body",
};

bool IsBlockElement(std::string_view name)
{
    return std::find(std::begin(kBlockElements), std::end(kBlockElements), name) != std::end(kBlockElements);
}

// One tag as read: its lower-case name and the text between name and ">".
struct Tag {
    std::string name;
    bool closing = false;
    std::string_view attributes;
};

// Holds the state of one conversion. The HTML is kept as a view, so its bytes must outlive the
// reader. Lowering ASCII changes no lengths, so an offset found in lower_ is valid in html_ too;
// tag names come from the former, attributes from the latter so that addresses and alt texts keep
// their case.
class HtmlReader {
public:
    explicit HtmlReader(std::string_view html) : html_(html), lower_(LowerAscii(html)) {}

    std::string Run();

private:
    void Text(char c);
    void Word(std::string_view text);
    void Newline();
    std::size_t Markup(std::size_t at);
    std::size_t TagEnd(std::size_t at) const;
    std::size_t SkipElement(const Tag& tag, std::size_t after);
    void Apply(const Tag& tag);
    void CloseLink();
    static std::string Attribute(std::string_view attributes, std::string_view name);

    std::string_view html_;
    std::string lower_; // html_ in ASCII lower case, for finding end tags
    std::string out_;
    bool space_ = false; // a blank is owed before the next word
    bool pre_ = false;
    std::string href_;   // the open link's address
    std::set<std::string> unclosed_; // elements known to have no end tag from here on
};

// Markup and DecodeEntity return the offset to go on from, and it lies past `at`, so the loop
// moves forward with each step.
std::string HtmlReader::Run()
{
    std::size_t at = 0;
    while (at < html_.size()) {
        const char c = html_[at];
        if (c == '<') {
            at = Markup(at);
        } else if (c == '&') {
            std::string decoded;
            at = DecodeEntity(html_, at, decoded);
            // The decoded character goes to Word and not to Text, so a blank written as "&#32;" is
            // output as it is instead of being folded into a run.
            Word(decoded);
        } else {
            Text(c);
            ++at;
        }
    }
    // A link still open at the end of the document gets its address shown here.
    CloseLink();
    const std::size_t begin = out_.find_first_not_of(" \n");
    const std::size_t end = out_.find_last_not_of(" \n");
    // Blanks and line breaks at both ends are trimmed and one LF is added; a document without
    // visible text gives an empty string.
    return begin == std::string::npos ? std::string() : out_.substr(begin, end - begin + 1) + "\n";
}

void HtmlReader::Text(char c)
{
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
    // Inside pre, blanks are copied straight to the output, except CR, so that CR LF becomes LF.
    // Elsewhere a blank is only noted in space_, which is how a run of them shrinks to one.
    if (pre_ && blank) {
        if (c != '\r')
            out_ += c;
        space_ = false;
    } else if (blank) {
        space_ = true;
    } else {
        Word(std::string_view(&c, 1));
    }
}

void HtmlReader::Word(std::string_view text)
{
    if (text.empty())
        return;
    // The owed blank is written only between two words on a line; at the start of the output or of
    // a line it is dropped.
    if (space_ && !out_.empty() && out_.back() != '\n')
        out_ += ' ';
    space_ = false;
    out_ += text;
}

// A line break; never more than one empty line in a row.
void HtmlReader::Newline()
{
    // Trailing blanks go first, since they would otherwise hide the two line ends that the next
    // test looks for.
    while (!out_.empty() && out_.back() == ' ')
        out_.pop_back();
    const bool twice = out_.size() >= 2 && out_.ends_with("\n\n");
    if (!twice)
        out_ += '\n';
    space_ = false;
}

// Where the tag starting at `at` ends (after its ">"), quotes respected;
// the end of the text when it never closes.
std::size_t HtmlReader::TagEnd(std::size_t at) const
{
    // A ">" inside a quoted value does not end the tag, as in alt="a > b". A quote that never
    // closes makes the tag run to the end of the text.
    char quote = 0;
    for (std::size_t i = at + 1; i < html_.size(); ++i) {
        const char c = html_[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return html_.size();
}

// Handles the "<" at `at` and returns where reading goes on: comments and declarations are passed
// over, a "<" without a tag name is shown as text, and a real tag is applied before its contents
// are skipped, if they are to be.
std::size_t HtmlReader::Markup(std::size_t at)
{
    const std::string_view rest = std::string_view(lower_).substr(at);
    if (rest.starts_with("<!--")) {
        const std::size_t close = lower_.find("-->", at + 4);
        // A comment that is never closed drops the rest of the document.
        return close == std::string::npos ? html_.size() : close + 3;
    }
    const std::size_t nameAt = at + (rest.size() > 1 && rest[1] == '/' ? 2 : 1);
    std::size_t nameEnd = nameAt;
    while (nameEnd < lower_.size() && ((lower_[nameEnd] >= 'a' && lower_[nameEnd] <= 'z')
                                       || (lower_[nameEnd] >= '0' && lower_[nameEnd] <= '9')))
        ++nameEnd;
    const bool declaration = rest.size() > 1 && (rest[1] == '!' || rest[1] == '?');
    if (nameEnd == nameAt && !declaration) {
        Text('<'); // a "<" that starts no tag, as in "a < b"
        return at + 1;
    }
    const std::size_t end = TagEnd(at);
    if (declaration)
        return end;
    Tag tag{lower_.substr(nameAt, nameEnd - nameAt), nameAt == at + 2,
            html_.substr(nameEnd, end - nameEnd)};
    Apply(tag);
    return tag.closing ? end : SkipElement(tag, end);
}

// After an opening tag: past the element's end tag when its contents are
// never read, else `after`.
std::size_t HtmlReader::SkipElement(const Tag& tag, std::size_t after)
{
    for (const SkippedElement& skipped : kSkipped) {
        if (skipped.name != tag.name)
            continue;
        // Once an end tag is missing it is missing for every later opening
        // too: looking again would make many open tags cost quadratic time.
        const std::size_t close = unclosed_.contains(tag.name) ? std::string::npos
                                                                : lower_.find("</" + tag.name, after);
        // Reading resumes after the end tag, so Apply never sees that tag.
        if (close != std::string::npos)
            return TagEnd(close);
        unclosed_.insert(tag.name);
        return skipped.toEnd ? html_.size() : after;
    }
    return after;
}

void HtmlReader::Apply(const Tag& tag)
{
    // This test stands apart from the chain below because "pre" is also a block element and must
    // still reach the line break there.
    if (tag.name == "pre")
        pre_ = !tag.closing;
    if (tag.name == "a") {
        // An opening link tag also closes the link before it, so a missing </a> does not lose that
        // link's address.
        CloseLink();
        if (!tag.closing)
            href_ = Attribute(tag.attributes, "href");
    } else if (tag.name == "img" && !tag.closing) {
        const std::string alt = Attribute(tag.attributes, "alt");
        if (!alt.empty())
            Word("[" + alt + "]");
    } else if (tag.name == "li" && !tag.closing) {
        Newline();
        Word("・");
    } else if (tag.name == "td" || tag.name == "th") {
        // Cells of a row are set apart by one blank; the row itself breaks the line as a block
        // element.
        space_ = true;
    } else if (IsBlockElement(tag.name)) {
        // Opening and closing tags both break the line, so "<p>a</p><p>b</p>" puts two line ends
        // between a and b, which shows as one empty line.
        Newline();
    }
}

// Shows the open link's address after its text: the user sees where it
// goes, and nothing is followed from here.
void HtmlReader::CloseLink()
{
    // Emptying href_ at once makes a second call harmless: the address is shown once, whether the
    // link ends by its tag, by another link or at the end of the text.
    std::string href = std::exchange(href_, {});
    const std::string_view address = base::TrimControls(href);
    if (address.empty() || address.front() == '#' || base::StartsWithIgnoreAsciiCase(address, "javascript:"))
        return;
    if (out_.ends_with(address))
        return; // the text already is the address
    // For <a href="x.html">Docs</a> this gives "Docs <x.html>".
    space_ = true;
    Word("<" + std::string(address) + ">");
}

// The value of attribute `name` in `attributes`, entities decoded; empty
// when absent.
std::string HtmlReader::Attribute(std::string_view attributes, std::string_view name)
{
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < attributes.size() && (base::IsControlOrSpace(attributes[i]) || attributes[i] == '/'))
            ++i;
    };
    while (i < attributes.size()) {
        skipBlanks();
        const std::size_t nameBegin = i;
        while (i < attributes.size() && attributes[i] != '=' && attributes[i] != '>'
               && !base::IsControlOrSpace(attributes[i]))
            ++i;
        const std::string attrName = LowerAscii(attributes.substr(nameBegin, i - nameBegin));
        if (i >= attributes.size() || attributes[i] != '=') {
            // An empty name here means that reading stopped at a ">"; stepping over it keeps the
            // loop from standing still.
            if (i == nameBegin)
                ++i;
            continue;
        }
        ++i;
        std::string_view value;
        if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
            const char quote = attributes[i++];
            // A missing closing quote makes the value run to the end. The offset set after it may
            // then lie past the end, which the loop conditions allow for.
            const std::size_t close = std::min(attributes.find(quote, i), attributes.size());
            value = attributes.substr(i, close - i);
            i = close + 1;
        } else {
            const std::size_t begin = i;
            while (i < attributes.size() && !base::IsControlOrSpace(attributes[i]) && attributes[i] != '>')
                ++i;
            value = attributes.substr(begin, i - begin);
        }
        // The first attribute of that name wins. References are decoded here, so "?a=1&amp;b=2" is
        // shown as "?a=1&b=2".
        if (attrName == name)
            return DecodeEntities(value);
    }
    return {};
}

} // namespace

std::string HtmlToText(std::string_view html) { return HtmlReader(html).Run(); }

// ---- Parameters ----

namespace {

struct RawParameter {
    std::string name; // lower case
    std::string value;
};

// Reads "; name=value" pairs after the field's first value, quoted strings
// unescaped, up to `maxBytes` of input.
std::vector<RawParameter> ReadParameters(std::string_view field, std::size_t maxBytes)
{
    field = field.substr(0, maxBytes);
    std::vector<RawParameter> out;
    std::size_t i = field.find(';');
    while (i != std::string_view::npos && i < field.size()) {
        ++i;
        const std::size_t eq = field.find_first_of("=;", i);
        // A segment without "=" before its ";" is no parameter and is skipped; when neither
        // character is left, npos ends the loop.
        if (eq == std::string_view::npos || field[eq] == ';') {
            i = eq;
            continue;
        }
        RawParameter p{LowerAscii(base::TrimControls(field.substr(i, eq - i))), {}};
        i = eq + 1;
        while (i < field.size() && base::IsControlOrSpace(field[i]))
            ++i;
        if (i < field.size() && field[i] == '"') {
            // Inside quotes a ";" belongs to the value, and a backslash makes the next character
            // literal, so "a\"b" reads as a"b. Text between the closing quote and the next ";" is
            // ignored.
            for (++i; i < field.size() && field[i] != '"'; ++i) {
                if (field[i] == '\\' && i + 1 < field.size())
                    ++i;
                p.value += field[i];
            }
            i = field.find(';', i);
        } else {
            const std::size_t end = field.find(';', i);
            p.value = base::TrimControls(field.substr(i, end == std::string_view::npos ? end : end - i));
            i = end;
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::string PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it stays in the text as written: "a%20b" gives "a b",
        // while "5%" is unchanged.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The section number in "name*12" or "name*12*", or -1.
int SectionOf(std::string_view paramName, std::string_view name, bool& encoded)
{
    // Parameter names were lowered when read, so `name` must be given in lower case to match. The
    // size test asks for at least one character after the "*", which leaves plain "name*" to
    // DecodeParameter.
    if (!paramName.starts_with(name) || paramName.size() < name.size() + 2 || paramName[name.size()] != '*')
        return -1;
    std::string_view digits = paramName.substr(name.size() + 1);
    encoded = digits.ends_with('*');
    if (encoded)
        digits.remove_suffix(1);
    // Three digits at most keep std::stoi within range.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    return std::stoi(std::string(digits));
}

// An RFC 2231 value "charset'language'%XX...": the charset and the bytes.
std::pair<std::string, std::string> SplitExtended(std::string_view value)
{
    const std::size_t first = value.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
    // Without both quotes there is no charset label, and the whole value is percent-decoded. With
    // them, "utf-8'en'a%20b" gives "utf-8" and "a b"; the language is dropped.
    if (second == std::string_view::npos)
        return {{}, PercentDecode(value)};
    return {std::string(value.substr(0, first)), PercentDecode(value.substr(second + 1))};
}

std::string InCharset(std::string_view label, std::string_view bytes)
{
    if (const auto charset = FindCharset(label); charset && CanConvert(*charset))
        return CharsetToUtf8(*charset, bytes, ZeroByte::IsText);
    return DecodeRawText(bytes);
}

// The sections name*0, name*1, ... in order, up to the first missing one.
std::string JoinSections(const std::vector<RawParameter>& params, std::string_view name)
{
    // The values are views into `params`, which must outlive this map. The map finds sections by
    // number, so they may arrive in any order; for a repeated number the first one is kept.
    std::map<int, std::pair<bool, std::string_view>> sections;
    for (const RawParameter& p : params) {
        bool encoded = false;
        if (const int n = SectionOf(p.name, name, encoded); n >= 0)
            sections.try_emplace(n, encoded, p.value);
    }
    std::string charset;
    std::string bytes;
    bool anyEncoded = false;
    // The bytes of all sections are joined before the charset is applied, because a character may
    // be split between two of them: "%E3%81" in section 0 and "%82" in section 1 together make one
    // UTF-8 character.
    for (int n = 0; sections.contains(n); ++n) {
        const auto& [encoded, value] = sections.at(n);
        if (!encoded) {
            bytes += value;
            continue;
        }
        anyEncoded = true;
        if (n == 0) {
            auto [label, decoded] = SplitExtended(value);
            charset = std::move(label);
            bytes += decoded;
        } else {
            bytes += PercentDecode(value);
        }
    }
    // When no section is marked as encoded, the joined text is treated like a plain value.
    return anyEncoded ? InCharset(charset, bytes) : DecodeHeaderText(bytes);
}

} // namespace

std::string DecodeParameter(std::string_view field, std::string_view name, std::size_t maxBytes)
{
    // The parsed pairs stay in this vector while the forms are tried in turn: name*, then numbered
    // sections, then the plain name. A field with both filename="x.txt" and
    // filename*=utf-8''%E2%82%AC.txt therefore gives "€.txt", whichever comes first.
    const std::vector<RawParameter> params = ReadParameters(field, maxBytes);
    const std::string extendedName = std::string(name) + "*";
    for (const RawParameter& p : params)
        if (p.name == extendedName) {
            const auto [label, bytes] = SplitExtended(p.value);
            return InCharset(label, bytes);
        }
    if (std::string joined = JoinSections(params, name); !joined.empty())
        return joined;
    for (const RawParameter& p : params)
        if (p.name == name)
            return DecodeHeaderText(p.value);
    return {};
}

} // namespace mime
