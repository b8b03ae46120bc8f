#pragma once
// A whole message read for the message window: its header fields decoded as
// the list decodes them, its text, and its attachments. The MIME structure
// is read by GMime inside message.cpp; text goes through mime/charset.h.
// Safe on any thread: nothing here touches a widget or an event loop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mime {

// How much of a hostile message is read. Every bound cuts, never fails.
struct MessageBounds {
    std::size_t maxDepth = 32;                 // nested multiparts and enclosed messages
    std::size_t maxParts = 1000;               // parts visited, containers included
    std::size_t maxTextBytes = 4u << 20;       // UTF-8 text shown, all parts together
    std::size_t maxLineBytes = 10000;          // a longer line of text is broken
    std::size_t maxNameBytes = 1024;           // a decoded file name (UTF-8)
    std::size_t maxHeaderBytes = 1u << 20;     // the raw header, and a parameter's value
    std::size_t maxDashLines = 20000;          // lines starting "--" handed to the parser
    // All attachments together hold at most this many times the input's size
    // (plus kAttachmentSlack): an enclosed message is a copy of its part of
    // the input, so nested ones would otherwise cost the input once a level.
    std::size_t maxAttachmentRatio = 2;
};

inline constexpr std::size_t kAttachmentSlack = 64u << 10;

// What a bound cut; the window says so in the user's words.
enum MessageCut : unsigned {
    kCutNone = 0,
    kCutText = 1u << 0,   // the text is longer than maxTextBytes
    kCutParts = 1u << 1,  // parts past maxParts are left out
    kCutDepth = 1u << 2,  // parts nested deeper than maxDepth are left out
    kCutHeader = 1u << 3, // the raw header is longer than maxHeaderBytes
    kCutInput = 1u << 4,  // the parser saw only the lines before the maxDashLines-th "--" line
    kCutAttachments = 1u << 5, // attachments past AttachmentBudget are left out
};

// The top-level header, decoded the way the list decodes its rows
// (mime/header.h GetHeaderDecoded): UTF-8, empty when the field is absent.
struct MessageHeaders {
    std::string subject;
    std::string from;
    std::string to;
    std::string cc;
    std::string date;                    // the field as written
    std::optional<std::int64_t> dateUtc; // its time in seconds since 1970 (UTC), when it reads as a date
    std::string raw;                     // the header lines as received, up to maxHeaderBytes
};

struct MessageAttachment {
    std::string name;        // decoded file name (UTF-8; RFC 2231 and 2047), empty when the part names none
    std::string contentType; // "type/subtype", lower case
    std::string bytes;       // the part's content, transfer encoding undone: the file to save
};

struct ParsedMessage {
    MessageHeaders headers;
    std::string text;        // UTF-8 body text, plain text only (HTML turned into text)
    bool htmlOnly = false;   // the text came from text/html alone
    std::vector<MessageAttachment> attachments;
    unsigned cuts = kCutNone; // MessageCut flags
    // False when the bytes hold no message that the parser can read; then
    // `text` is the raw bytes read as text (DecodeRawText) so that the user
    // still sees them, and there are no attachments.
    bool parsed = false;
};
// Moved, never copied, on its way to the window: a move keeps every buffer.
static_assert(std::is_nothrow_move_constructible_v<ParsedMessage>);
static_assert(std::is_nothrow_move_assignable_v<ParsedMessage>);

// The bytes all attachments of a message of `inputBytes` may hold together:
// maxAttachmentRatio times the input, plus kAttachmentSlack.
[[nodiscard]] std::size_t AttachmentBudget(std::size_t inputBytes, const MessageBounds& bounds = {});
// The bytes the attachments of `message` hold.
[[nodiscard]] std::size_t AttachmentBytes(const ParsedMessage& message);

// Reads `bytes`, one whole message as saved (.eml: header, blank line,
// body). The body is the first text/plain of each alternative (else its
// text/html as text) and every other inline text part, in order; an enclosed
// message (message/rfc822) adds its header fields and text after a
// separator and is itself listed as an attachment. Text is read in its
// part's charset (FindCharset), else by DecodeRawText's rules; quoted-
// printable and base64 are undone, format=flowed joined (DelSp too) and
// lines longer than maxLineBytes broken.
// Time and memory grow linearly with the input; `bounds` cut the rest.
// Attachments are decoded copies, in the order the parts come (an enclosed
// message before what it holds), kept while they fit in AttachmentBudget; the
// rest are left out (kCutAttachments). Besides them the result holds the text
// and the header, and GMime its own copy of the input while it parses.
[[nodiscard("the message to show")]] ParsedMessage ParseMessage(std::string_view bytes,
                                                                 const MessageBounds& bounds = {});

} // namespace mime
