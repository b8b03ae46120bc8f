#include "mime/message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "base/bytes.h"
#include "base/text_lines.h"
#include "mime/charset.h"
#include "mime/header.h"
#include "mime/message_text.h"
#include "mime/raw_text.h"

namespace mime {

namespace {

void InitGMimeOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// GObject and glib memory released on every path out.
struct GObjectUnref {
    void operator()(void* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree>;

// ---- The top-level header, read from the bytes as the list reads it ----

// The header lines: up to the first empty line, or all of `bytes`; cut at a
// line end within `max` bytes.
std::string_view RawHeaderOf(std::string_view bytes, std::size_t max, bool& cut)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t lf = bytes.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
        const bool empty = end == pos || (end == pos + 1 && bytes[pos] == '\r');
        if (empty)
            return bytes.substr(0, pos);
        if (end >= max) {
            cut = true;
            return bytes.substr(0, pos > 0 ? pos : max);
        }
        pos = lf == std::string_view::npos ? bytes.size() : lf + 1;
    }
    return bytes;
}

std::optional<std::int64_t> ParseDate(const std::string& date)
{
    if (date.empty())
        return std::nullopt;
    GDateTime* time = g_mime_utils_header_decode_date(date.c_str());
    if (!time)
        return std::nullopt;
    const std::int64_t seconds = g_date_time_to_unix(time);
    g_date_time_unref(time);
    return seconds;
}

// Decoded the same way as the list's rows (mime/header.h).
MessageHeaders DecodeHeaders(std::string_view raw)
{
    const base::TextLines lines{std::string(raw)};
    MessageHeaders h;
    h.subject = GetHeaderDecoded(lines, "Subject:");
    h.from = GetHeaderDecoded(lines, "From:");
    h.to = GetHeaderDecoded(lines, "To:");
    h.cc = GetHeaderDecoded(lines, "Cc:");
    h.date = GetHeaderDecoded(lines, "Date:");
    h.dateUtc = ParseDate(h.date);
    h.raw = std::string(raw);
    return h;
}

// The bytes up to the `max`-th line that starts with "--". Each such line may
// be a boundary, and each boundary a part the parser keeps in memory and
// compares every later "--" line against: this bounds both.
std::string_view CutAtDashLines(std::string_view bytes, std::size_t max, bool& cut)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (bytes.substr(pos, 2) == "--" && ++count >= max) {
            cut = true;
            return bytes.substr(0, pos);
        }
        const std::size_t lf = bytes.find('\n', pos);
        pos = lf == std::string_view::npos ? bytes.size() : lf + 1;
    }
    return bytes;
}

// ---- Parts ----

std::string LowerType(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const char* media = type ? g_mime_content_type_get_media_type(type) : nullptr;
    const char* sub = type ? g_mime_content_type_get_media_subtype(type) : nullptr;
    std::string text = std::string(media ? media : "text") + "/" + (sub ? sub : "plain");
    std::transform(text.begin(), text.end(), text.begin(), base::AsciiLower);
    return text;
}

std::string Parameter(GMimeObject* object, const char* name)
{
    const char* value = g_mime_object_get_content_type_parameter(object, name);
    return value ? std::string(value) : std::string();
}

// A header field's value as received, unfolded; empty when absent.
std::string RawField(GMimeObject* object, const char* name, std::size_t max)
{
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    GMimeHeader* header = list ? g_mime_header_list_get_header(list, name) : nullptr;
    const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    if (!raw)
        return {};
    std::string value(raw, strnlen(raw, max));
    std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
    return value;
}

// The file name the part gives: Content-Disposition's filename, else
// Content-Type's name.
std::string FileNameOf(GMimeObject* object, const MessageBounds& bounds)
{
    std::string name = DecodeParameter(RawField(object, "Content-Disposition", bounds.maxHeaderBytes),
                                       "filename", bounds.maxHeaderBytes);
    if (name.empty())
        name = DecodeParameter(RawField(object, "Content-Type", bounds.maxHeaderBytes), "name",
                               bounds.maxHeaderBytes);
    return std::string(CutUtf8(name, bounds.maxNameBytes));
}

// Up to `limit` bytes of the part's content with its transfer encoding
// undone; `more` tells whether there was more.
std::string ReadContent(GMimePart* part, std::size_t limit, bool& more)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* source = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (!source)
        return {};
    g_mime_stream_reset(source);
    GObjectPtr<GMimeStream> filtered(g_mime_stream_filter_new(source));
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
        || encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        GObjectPtr<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), decoder.get());
    }
    std::string out;
    std::array<char, 65536> block;
    while (out.size() <= limit) {
        // One byte past the limit tells whether there is more.
        const std::size_t room = limit - out.size();
        const std::size_t want = room >= block.size() ? block.size() : room + 1;
        const ssize_t n = g_mime_stream_read(filtered.get(), block.data(), want);
        if (n <= 0)
            break;
        out.append(block.data(), static_cast<std::size_t>(n));
    }
    more = out.size() > limit;
    if (more)
        out.resize(limit);
    return out;
}

std::string InPartCharset(GMimeObject* object, std::string_view bytes)
{
    const std::string label = Parameter(object, "charset");
    if (const auto charset = FindCharset(label); charset && CanConvert(*charset))
        return CharsetToUtf8(*charset, bytes, ZeroByte::IsText);
    return DecodeRawText(bytes);
}

void DropLastCharacter(std::string& text)
{
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty())
        text.pop_back();
}

// Line ends as the text box wants them: CR LF, and a lone CR, become LF.
std::string WithoutCarriageReturns(std::string text)
{
    std::size_t to = 0;
    for (std::size_t from = 0; from < text.size(); ++from) {
        const char c = text[from];
        if (c == '\r' && from + 1 < text.size() && text[from + 1] == '\n')
            continue;
        text[to++] = c == '\r' ? '\n' : c;
    }
    text.resize(to);
    return text;
}

// Walks the part tree once, depth first, within the bounds.
class Walker {
public:
    Walker(const MessageBounds& bounds, std::size_t budget, ParsedMessage& out)
        : bounds_(bounds), budget_(budget), out_(out)
    {
    }

    void Object(GMimeObject* object, std::size_t depth);
    bool SawPlain() const { return plain_; }
    bool SawHtml() const { return html_; }

private:
    void Multipart(GMimeMultipart* multipart, std::size_t depth);
    void Alternative(GMimeMultipart* multipart, std::size_t depth);
    void Prologue(GMimeMultipart* multipart);
    void Leaf(GMimePart* part);
    void Text(GMimePart* part, bool html);
    void Enclosed(GMimeMessagePart* part, std::size_t depth);
    void AppendText(std::string_view text);
    bool IsBodyText(GMimeObject* object, std::string_view type) const;
    void Attach(std::string name, std::string type, std::string bytes, bool fits);

    const MessageBounds& bounds_;
    std::size_t budget_; // attachment bytes still allowed
    ParsedMessage& out_;
    std::size_t parts_ = 0;
    bool plain_ = false;
    bool html_ = false;
};

void Walker::Object(GMimeObject* object, std::size_t depth)
{
    if (!object)
        return;
    if (depth > bounds_.maxDepth) {
        out_.cuts |= kCutDepth;
        return;
    }
    if (++parts_ > bounds_.maxParts) {
        out_.cuts |= kCutParts;
        return;
    }
    if (GMIME_IS_MULTIPART(object))
        Multipart(GMIME_MULTIPART(object), depth);
    else if (GMIME_IS_MESSAGE_PART(object))
        Enclosed(GMIME_MESSAGE_PART(object), depth);
    else if (GMIME_IS_PART(object))
        Leaf(GMIME_PART(object));
}

void Walker::Multipart(GMimeMultipart* multipart, std::size_t depth)
{
    if (LowerType(GMIME_OBJECT(multipart)) == "multipart/alternative") {
        Alternative(multipart, depth);
        return;
    }
    const int count = g_mime_multipart_get_count(multipart);
    if (count == 0) {
        Prologue(multipart);
        return;
    }
    for (int i = 0; i < count && parts_ <= bounds_.maxParts; ++i)
        Object(g_mime_multipart_get_part(multipart, i), depth + 1);
}

// A multipart without parts (its boundary missing, or never found in the
// body): everything it holds is in its prologue, shown as text.
void Walker::Prologue(GMimeMultipart* multipart)
{
    const char* prologue = g_mime_multipart_get_prologue(multipart);
    if (prologue)
        AppendText(WithoutCarriageReturns(DecodeRawText(std::string_view(prologue))));
}

// The plain text if there is one, else the HTML, else the last (richest)
// alternative; the other alternatives are the same message again.
void Walker::Alternative(GMimeMultipart* multipart, std::size_t depth)
{
    const int count = g_mime_multipart_get_count(multipart);
    for (const std::string_view wanted : {"text/plain", "text/html"})
        for (int i = 0; i < count; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(multipart, i);
            if (LowerType(child) == wanted && IsBodyText(child, wanted)) {
                Object(child, depth + 1);
                return;
            }
        }
    if (count > 0)
        Object(g_mime_multipart_get_part(multipart, count - 1), depth + 1);
    else
        Prologue(multipart);
}

// Inline text that names no file is read as the body; the rest is attached.
bool Walker::IsBodyText(GMimeObject* object, std::string_view type) const
{
    if (type != "text/plain" && type != "text/html")
        return false;
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    if (disposition && g_mime_content_disposition_is_attachment(disposition))
        return false;
    return FileNameOf(object, bounds_).empty();
}

void Walker::Leaf(GMimePart* part)
{
    GMimeObject* object = GMIME_OBJECT(part);
    const std::string type = LowerType(object);
    if (IsBodyText(object, type)) {
        Text(part, type == "text/html");
        return;
    }
    bool more = false;
    std::string bytes = ReadContent(part, budget_, more);
    Attach(FileNameOf(object, bounds_), type, std::move(bytes), !more);
}

// Keeps the attachment while it fits the budget; one that does not is left
// out whole (a part of a file would be saved as if it were the file).
void Walker::Attach(std::string name, std::string type, std::string bytes, bool fits)
{
    if (!fits || bytes.size() > budget_) {
        out_.cuts |= kCutAttachments;
        return;
    }
    budget_ -= bytes.size();
    out_.attachments.push_back({std::move(name), std::move(type), std::move(bytes)});
}

void Walker::Text(GMimePart* part, bool html)
{
    GMimeObject* object = GMIME_OBJECT(part);
    const std::size_t budget = bounds_.maxTextBytes - std::min(bounds_.maxTextBytes, out_.text.size());
    bool more = false;
    // A little past the budget: a charset cut inside a character then costs
    // only the character the text is cut at anyway.
    std::string text = InPartCharset(object, ReadContent(part, budget + 16, more));
    if (more) {
        DropLastCharacter(text); // whole, or what the cut left of it
        out_.cuts |= kCutText;
    }
    if (html) {
        text = HtmlToText(text);
        html_ = true;
    } else {
        plain_ = true;
        if (base::EqualsIgnoreAsciiCase(Parameter(object, "format"), "flowed"))
            text = JoinFlowed(text, base::EqualsIgnoreAsciiCase(Parameter(object, "delsp"), "yes"));
    }
    AppendText(WithoutCarriageReturns(std::move(text)));
}

// The bytes Serialize would give, counted without keeping them.
std::size_t SerializedSize(GMimeObject* object)
{
    GObjectPtr<GMimeStream> stream(g_mime_stream_null_new());
    if (g_mime_object_write_to_stream(object, nullptr, stream.get()) < 0)
        return SIZE_MAX;
    return GMIME_STREAM_NULL(stream.get())->written;
}

// The object as GMime writes it out, zero bytes and all; empty (and `fits`
// false) when that would be more than `limit` bytes.
std::string Serialize(GMimeObject* object, std::size_t limit, bool& fits)
{
    fits = limit > 0 && SerializedSize(object) <= limit;
    if (!fits)
        return {};
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    if (g_mime_object_write_to_stream(object, nullptr, stream.get()) < 0)
        return {};
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return array ? std::string(reinterpret_cast<const char*>(array->data), array->len) : std::string();
}

// An enclosed message: listed as an attachment (its own .eml), and its
// header fields and text shown after a separator line.
void Walker::Enclosed(GMimeMessagePart* part, std::size_t depth)
{
    GMimeMessage* message = g_mime_message_part_get_message(part);
    if (!message)
        return;
    GString header(g_mime_object_get_headers(GMIME_OBJECT(message), nullptr));
    const MessageHeaders inner = DecodeHeaders(header ? header.get() : "");
    std::string name = FileNameOf(GMIME_OBJECT(part), bounds_);
    if (name.empty())
        name = std::string(CutUtf8(inner.subject, bounds_.maxNameBytes - std::min<std::size_t>(4, bounds_.maxNameBytes)))
               + ".eml";
    bool fits = false;
    std::string bytes = Serialize(GMIME_OBJECT(message), budget_, fits);
    Attach(std::move(name), "message/rfc822", std::move(bytes), fits);
    AppendText("---------- message/rfc822 ----------\nFrom: " + inner.from + "\nDate: " + inner.date
               + "\nSubject: " + inner.subject + "\nTo: " + inner.to + "\n");
    Object(g_mime_message_get_mime_part(message), depth + 1);
}

void Walker::AppendText(std::string_view text)
{
    if (text.empty())
        return;
    std::string& body = out_.text;
    if (!body.empty() && !body.ends_with('\n'))
        body += '\n';
    if (!body.empty())
        body += '\n';
    const std::size_t room = bounds_.maxTextBytes - std::min(bounds_.maxTextBytes, body.size());
    const std::string_view kept = CutUtf8(text, room);
    if (kept.size() < text.size())
        out_.cuts |= kCutText;
    body += BreakLongLines(kept, bounds_.maxLineBytes);
}

GMimeMessage* Construct(std::string_view bytes)
{
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GMimeParserOptions* options = g_mime_parser_options_new();
    GMimeMessage* message = g_mime_parser_construct_message(parser.get(), options);
    g_mime_parser_options_free(options);
    return message;
}

// What the user sees of a message that cannot be read as one: its bytes.
void ShowUnparsed(std::string_view bytes, const MessageBounds& bounds, ParsedMessage& out)
{
    out.parsed = false;
    out.attachments.clear();
    const std::string text = WithoutCarriageReturns(DecodeRawText(bytes.substr(0, bounds.maxTextBytes + 16)));
    out.text = BreakLongLines(CutUtf8(text, bounds.maxTextBytes), bounds.maxLineBytes);
    if (bytes.size() > bounds.maxTextBytes || out.text.size() < text.size())
        out.cuts |= kCutText;
}

} // namespace

std::size_t AttachmentBudget(std::size_t inputBytes, const MessageBounds& bounds)
{
    const std::size_t most = SIZE_MAX - kAttachmentSlack;
    if (bounds.maxAttachmentRatio != 0 && inputBytes > most / bounds.maxAttachmentRatio)
        return SIZE_MAX;
    return inputBytes * bounds.maxAttachmentRatio + kAttachmentSlack;
}

std::size_t AttachmentBytes(const ParsedMessage& message)
{
    std::size_t total = 0;
    for (const MessageAttachment& a : message.attachments)
        total += a.bytes.size();
    return total;
}

ParsedMessage ParseMessage(std::string_view bytes, const MessageBounds& bounds)
{
    InitGMimeOnce();
    ParsedMessage out;
    bool headerCut = false;
    out.headers = DecodeHeaders(RawHeaderOf(bytes, bounds.maxHeaderBytes, headerCut));
    if (headerCut)
        out.cuts |= kCutHeader;
    bool inputCut = false;
    const std::string_view input = CutAtDashLines(bytes, bounds.maxDashLines, inputCut);
    if (inputCut)
        out.cuts |= kCutInput;
    GObjectPtr<GMimeMessage> message(Construct(input));
    GMimeObject* body = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
    if (!body || bytes.empty()) {
        ShowUnparsed(bytes, bounds, out);
        return out;
    }
    out.parsed = true;
    Walker walker(bounds, AttachmentBudget(bytes.size(), bounds), out);
    walker.Object(body, 1);
    out.htmlOnly = walker.SawHtml() && !walker.SawPlain();
    return out;
}

} // namespace mime
