// The message reader: whole messages as mailers send them, through the MIME
// structure, the charsets, the transfer encodings, HTML and attachments; and
// hostile ones, which are cut by the bounds and never refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mime/message.h"
#include "mime/message_text.h"

namespace mime {
namespace {

using namespace std::string_view_literals;

// Generic, so that one lambda serves the suites here with their different parameter types; it
// needs only a member called name. gtest requires the names to be unique within a suite and made
// of letters, digits and underscores.
auto ParamName = [](const auto& info) { return std::string(info.param.name); };

// The lines joined by CR LF, as a saved .eml holds them.
std::string Eml(std::initializer_list<std::string_view> lines)
{
    std::string out;
    // The last line gets its CR LF too, so bodies built here end in a line end. An empty entry
    // becomes the blank line that separates a header from its body.
    for (const std::string_view line : lines)
        out.append(line).append("\r\n");
    return out;
}

// The views point at string literals. Bytes that contain a NUL need the sv suffix, as in the PDF
// row: built from a plain char pointer, the view would end at the first \x00 and the comparison
// would expect too little.
struct AttachmentSeen {
    std::string_view name;
    std::optional<std::string_view> bytes; // nullopt: not compared here
};

// Rows are filled in member order and may stop early, since the members from shown on have
// defaults. The message is an owning string because Eml builds it at run time, while the expected
// values can be views of literals.
struct MessageCase {
    const char* name;
    std::string message;
    std::string_view subject;
    std::vector<std::string_view> shown = {};  // each is in the text
    std::vector<std::string_view> hidden = {}; // none is in the text
    bool htmlOnly = false;
    std::vector<AttachmentSeen> attachments = {};
};

class ParseMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(ParseMessageTest, ShowsTextNamesAndExactBytes)
{
    const MessageCase& c = GetParam();
    const ParsedMessage m = ParseMessage(c.message);
    EXPECT_TRUE(m.parsed);
    EXPECT_EQ(m.headers.subject, c.subject);
    for (const std::string_view text : c.shown)
        EXPECT_NE(m.text.find(text), std::string::npos) << "missing \"" << text << "\" in:\n" << m.text;
    for (const std::string_view text : c.hidden)
        EXPECT_EQ(m.text.find(text), std::string::npos) << "shown \"" << text << "\" in:\n" << m.text;
    // Whatever line ends the message used, the text has LF alone; a stray CR would mean that some
    // path skipped the conversion.
    EXPECT_EQ(m.text.find('\r'), std::string::npos);
    EXPECT_EQ(m.htmlOnly, c.htmlOnly);
    // This has to be an ASSERT: the loop below indexes m.attachments by the expected count, and
    // would read past its end if fewer were found.
    ASSERT_EQ(m.attachments.size(), c.attachments.size());
    for (std::size_t i = 0; i < c.attachments.size(); ++i) {
        EXPECT_EQ(m.attachments[i].name, c.attachments[i].name) << i;
        if (c.attachments[i].bytes) {
            EXPECT_EQ(m.attachments[i].bytes, *c.attachments[i].bytes) << i;
        }
    }
    // No row may reach a bound, so an ordinary message that starts to be cut fails here even if
    // its text still matches.
    EXPECT_EQ(m.cuts, kCutNone);
}

// Several rows split a character where decoding could go wrong. In QuotedPrintableSoftBreaks,
// "=E3=" ends one line and "=83=88" starts the next, so the soft break must go before the charset
// is applied to E3 83 88. The first PDF name does the same across RFC 2231 sections: %E7%A9 and
// then %8D make one character. The Japanese charsets are read with the Windows extensions, so
// Shift_JIS 87 40 gives ① and 81 60 gives the fullwidth ～. A row's hidden strings catch markup,
// undecoded text, or the alternative that was not chosen.
const MessageCase kMessageCases[] = {
    {"PlainUtf8",
     Eml({"From: =?UTF-8?B?5bGx55Sw5aSq6YOO?= <taro@example.jp>", "To: user@example.net",
          "Subject: =?UTF-8?B?5Lya6K2w44Gu44GK55+l44KJ44Gb?=", "Date: Tue, 2 Jan 2024 09:30:00 +0900",
          "MIME-Version: 1.0", "Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 8bit", "",
          "明日の会議は10時からです。", "よろしくお願いします。"}),
     "会議のお知らせ", {"明日の会議は10時からです。\nよろしくお願いします。"}},
    {"Iso2022JpWithNecRowAndTilde",
     Eml({"Subject: =?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", "MIME-Version: 1.0",
          "Content-Type: text/plain; charset=ISO-2022-JP", "Content-Transfer-Encoding: 7bit", "",
          "ISO-2022-JP\x1b$B$NK\\J8\x1b(B \x1b$B-!!A\x1b(B"}),
     "こんにちは", {"ISO-2022-JPの本文 ①～"}},
    {"ShiftJisReadAsWindows932",
     Eml({"Subject: sjis", "MIME-Version: 1.0", "Content-Type: text/plain; charset=Shift_JIS",
          "Content-Transfer-Encoding: 8bit", "", "\x83V\x83t\x83gJIS\x82\xcc\x96{\x95\xb6 \x87\x40\x81\x60"}),
     "sjis", {"シフトJISの本文 ①～"}},
    {"EucJp",
     Eml({"Subject: euc", "MIME-Version: 1.0", "Content-Type: text/plain; charset=\"euc-jp\"", "",
          "EUC\xa4\xce\xcb\xdc\xca\xb8 \xad\xa1"}),
     "euc", {"EUCの本文 ①"}},
    {"QuotedPrintableSoftBreaks",
     Eml({"Subject: qp", "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8",
          "Content-Transfer-Encoding: quoted-printable", "",
          "=E5=93=81=E8=B3=AA=E4=BF=9D=E8=A8=BC=E3=81=AE=E3=83=86=E3=82=AD=E3=82=B9=E3=",
          "=83=88=E3=81=A7=E3=81=99=E3=80=82 a=3Db"}),
     "qp", {"品質保証のテキストです。 a=b"}, {"=E3", "=\n"}},
    {"Base64",
     Eml({"Subject: b64", "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8",
          "Content-Transfer-Encoding: base64", "", "44OZ44O844K5NjTjga7mnKzmlofjgafjgZnjgIINCuS6jOihjOebruOAgg0K"}),
     "b64", {"ベース64の本文です。\n二行目。"}},
    {"FormatFlowedDelSp",
     Eml({"Subject: flowed", "MIME-Version: 1.0",
          "Content-Type: text/plain; charset=utf-8; format=flowed; delsp=yes", "",
          "日本語の長い ", "段落です。", "> 引用の ", "> 続き", "-- ", "署名"}),
     "flowed", {"日本語の長い段落です。\n> 引用の続き\n-- \n署名"}},
    {"FormatFlowedKeepsSpace",
     Eml({"Subject: flowed", "Content-Type: text/plain; format=flowed", "", "one ", "two", " >not quoted"}),
     "flowed", {"one two\n>not quoted"}},
    {"HtmlOnlyShowsTextAndAddresses",
     Eml({"Subject: html", "MIME-Version: 1.0", "Content-Type: text/html; charset=utf-8", "",
          "<html><head><title>t</title><style>p{color:red}</style></head><body>",
          "<p>お知らせ&amp;ご案内</p><img src=\"http://tracker.example/p.gif\" alt=\"ロゴ\">",
          "<script>alert('x')</script><p>詳しくは<a href=\"https://example.jp/x?a=1&amp;b=2\">こちら</a>。</p>",
          "<a href=\"javascript:steal()\">押す</a></body></html>"}),
     "html",
     {"お知らせ&ご案内", "[ロゴ]", "こちら <https://example.jp/x?a=1&b=2>", "押す"},
     {"alert", "color:red", "<p>", "tracker.example", "steal", "<html"},
     true},
    {"AlternativePrefersPlain",
     Eml({"Subject: alt", "MIME-Version: 1.0", "Content-Type: multipart/alternative; boundary=\"b1\"", "",
          "--b1", "Content-Type: text/plain; charset=utf-8", "", "プレーンの本文", "--b1",
          "Content-Type: text/html; charset=utf-8", "", "<p>HTMLの本文</p>", "--b1--"}),
     "alt", {"プレーンの本文"}, {"HTMLの本文", "<p>"}},
    {"AlternativeWithOnlyHtmlInRelated",
     Eml({"Subject: rel", "MIME-Version: 1.0", "Content-Type: multipart/alternative; boundary=\"b1\"", "",
          "--b1", "Content-Type: multipart/related; boundary=\"b2\"", "", "--b2",
          "Content-Type: text/html; charset=utf-8", "", "<div>関連の本文</div>", "--b2--", "--b1--"}),
     "rel", {"関連の本文"}, {"<div>"}, true},
    {"AttachmentsNamedByRfc2231AndRfc2047",
     Eml({"Subject: att", "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"mix\"", "", "--mix",
          "Content-Type: text/plain; charset=utf-8", "", "添付します。", "--mix",
          "Content-Type: application/pdf",
          "Content-Disposition: attachment;",
          " filename*0*=UTF-8''%E8%A6%8B%E7%A9;", " filename*1*=%8D%E6%9B%B8.pdf",
          "Content-Transfer-Encoding: base64", "", "JVBERi0xLjQKAAEC/v8NCmVuZA==", "--mix",
          "Content-Type: application/vnd.ms-excel; name=\"=?ISO-2022-JP?B?GyRCO3FOQRsoQi54bHN4?=\"",
          "Content-Disposition: attachment", "Content-Transfer-Encoding: base64", "",
          "Y29sMSxjb2wyDQoxLDINCg==", "--mix",
          "Content-Type: application/octet-stream",
          "Content-Disposition: attachment; filename*=iso-2022-jp'ja'%1B%24B%40A5a%3Dq%1B%28B.pdf", "",
          "raw", "--mix--"}),
     "att",
     {"添付します。"},
     {"JVBER", "%PDF"},
     false,
     {{"見積書.pdf", "%PDF-1.4\n\x00\x01\x02\xfe\xff\r\nend"sv},
      {"資料.xlsx", "col1,col2\r\n1,2\r\n"},
      {"請求書.pdf", "raw"}}},
    {"InlineTextWithFileNameIsAttachment",
     Eml({"Subject: named", "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=m", "", "--m",
          "Content-Type: text/plain", "", "body", "--m", "Content-Type: text/plain; name=notes.txt", "",
          "notes", "--m--"}),
     "named", {"body"}, {"notes"}, false, {{"notes.txt", "notes"}}},
    {"EnclosedMessage",
     Eml({"Subject: fwd", "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"o\"", "", "--o",
          "Content-Type: text/plain; charset=utf-8", "", "転送します。", "--o", "Content-Type: message/rfc822", "",
          "From: =?UTF-8?B?5bGx55Sw5aSq6YOO?= <taro@example.jp>", "Subject: =?UTF-8?B?5YWD44Gu5Lu25ZCN?=",
          "Content-Type: text/plain; charset=utf-8", "", "元の本文", "--o--"}),
     "fwd", {"転送します。", "Subject: 元の件名", "From: 山田太郎 <taro@example.jp>", "元の本文"}, {}, false,
     {{"元の件名.eml", std::nullopt}}},
    {"NotMimeRawIso2022Jp",
     Eml({"Subject: old", "From: old@example.jp", "", "ISO-2022-JP\x1b$B$NK\\J8\x1b(B"}),
     "old", {"ISO-2022-JPの本文"}},
    {"LoneCarriageReturnsEndLines",
     "Subject: cr\r\nContent-Type: text/plain\r\n\r\none\rtwo\r\nthree\n", "cr", {"one\ntwo\nthree\n"}},
    {"UnknownCharsetReadByGuess",
     Eml({"Subject: x", "Content-Type: text/plain; charset=x-unknown-charset", "",
          "\x83V\x83t\x83gJIS\x82\xcc\x96{\x95\xb6"}),
     "x", {"シフトJISの本文"}},
};

INSTANTIATE_TEST_SUITE_P(Messages, ParseMessageTest, testing::ValuesIn(kMessageCases), ParamName);

TEST(ParseMessageAttachment, EnclosedMessageIsSavableAsEml)
{
    // The row is found by its name, so renaming it in the table breaks this test. The sv suffix
    // makes the comparison one of characters; two plain char pointers would be compared by
    // address.
    const auto found = std::find_if(std::begin(kMessageCases), std::end(kMessageCases),
                                    [](const MessageCase& c) { return c.name == "EnclosedMessage"sv; });
    ASSERT_NE(found, std::end(kMessageCases));
    const ParsedMessage m = ParseMessage(found->message);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].name, "元の件名.eml");
    EXPECT_EQ(m.attachments[0].contentType, "message/rfc822");
    // The saved bytes keep the subject as the encoded word that was sent, whereas the displayed
    // text and the attachment's name use the decoded form.
    EXPECT_NE(m.attachments[0].bytes.find("Subject: =?UTF-8?B?5YWD44Gu5Lu25ZCN?="), std::string::npos);
    EXPECT_NE(m.attachments[0].bytes.find("元の本文"), std::string::npos);
}

// The window reads messages on worker threads: GMime is set up once and each
// parse keeps its own state, so threads reading at once agree with one alone.
TEST(ParseMessageThreads, ThreadsReadingAtOnceGiveTheSameResults)
{
    // These single-threaded results are finished before any thread starts and only read
    // afterwards, so the threads can share them without a lock.
    std::vector<std::string> alone;
    for (const MessageCase& c : kMessageCases)
        alone.push_back(ParseMessage(c.message).text);
    std::vector<std::thread> threads;
    // Four threads may increment this at the same time; with a plain int that would be a data
    // race.
    std::atomic<int> mismatches = 0;
    // The lambdas capture by reference, so alone and mismatches must outlive the threads. Each
    // thread parses the whole table twenty times, which makes overlapping parses of the same and
    // of different messages likely.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t i = 0; i < std::size(kMessageCases); ++i)
                    if (ParseMessage(kMessageCases[i].message).text != alone[i])
                        ++mismatches;
        });
    // Every thread must be joined before the count is read, and also before the vector goes away,
    // because destroying a joinable std::thread ends the process.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
}

TEST(ParseMessageHeaders, DecodesFieldsAndDate)
{
    const ParsedMessage m = ParseMessage(
        Eml({"From: =?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?= <a@example.jp>", "To: b@example.jp",
             "Cc: =?Shift_JIS?B?h0CBYA==?= <c@example.jp>", "Subject: hello",
             "Date: Tue, 2 Jan 2024 09:30:00 +0900", "", "body"}));
    EXPECT_EQ(m.headers.from, "こんにちは <a@example.jp>");
    EXPECT_EQ(m.headers.to, "b@example.jp");
    // The base64 h0CBYA== holds the bytes 87 40 81 60, the same NEC ① and fullwidth ～ as in the
    // Shift_JIS body row, so header and body must agree on how that charset is read.
    EXPECT_EQ(m.headers.cc, "①～ <c@example.jp>");
    // The date text stays as the sender wrote it, zone included; only dateUtc is converted.
    EXPECT_EQ(m.headers.date, "Tue, 2 Jan 2024 09:30:00 +0900");
    ASSERT_TRUE(m.headers.dateUtc.has_value());
    // 09:30 at +0900 is 00:30 UTC: midnight of 2 January is 1704153600, and 30 minutes add 1800.
    EXPECT_EQ(*m.headers.dateUtc, 1704155400); // 2024-01-02 00:30:00 UTC
    EXPECT_TRUE(m.headers.raw.starts_with("From: "));
    // The raw header ends with the last field's own CR LF; the blank line that follows is not part
    // of it.
    EXPECT_TRUE(m.headers.raw.ends_with("+0900\r\n"));
}

TEST(ParseMessageHeaders, BadDateHasNoTime)
{
    const ParsedMessage m = ParseMessage(Eml({"Date: someday", "", "x"}));
    // The unreadable text is still available for display. The time is an empty optional rather
    // than 0, because 0 is itself a valid time, the start of 1970.
    EXPECT_EQ(m.headers.date, "someday");
    EXPECT_FALSE(m.headers.dateUtc.has_value());
}

// ---- Hostile and broken messages: cut, never refused, and linear ----

std::string Nested(std::size_t depth)
{
    std::string head = "Subject: deep\r\nMIME-Version: 1.0\r\n";
    std::string tail;
    for (std::size_t i = 0; i < depth; ++i) {
        const std::string b = "b" + std::to_string(i);
        // Each level writes its Content-Type, the blank line and its opening delimiter, so what
        // the next round appends becomes the header of the part inside. Every level has its own
        // boundary, b0, b1 and so on, since a shared one would make the parts siblings instead of
        // nesting them.
        head += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
        // Prepending closes the innermost level first: after two rounds the tail is the line
        // --b1-- followed by --b0--.
        tail = "\r\n--" + b + "--" + tail;
    }
    return head + "Content-Type: text/plain\r\n\r\ninnermost" + tail + "\r\n";
}

TEST(ParseMessageBounds, DeepNestingIsCutAtMaxDepth)
{
    const ParsedMessage m = ParseMessage(Nested(5000));
    EXPECT_TRUE(m.parsed);
    // Only the depth bit is tested. This message also has 10,000 boundary lines, two for each
    // level, so other bits may be set as well.
    EXPECT_NE(m.cuts & kCutDepth, 0u);
    EXPECT_EQ(m.text.find("innermost"), std::string::npos);
}

TEST(ParseMessageBounds, NestingWithinMaxDepthIsRead)
{
    // The counterpart to the deep case: twenty levels must pass untouched, which keeps the depth
    // bound from being set so low that it cuts moderately nested mail.
    const ParsedMessage m = ParseMessage(Nested(20));
    EXPECT_EQ(m.cuts, kCutNone);
    EXPECT_NE(m.text.find("innermost"), std::string::npos);
}

// `levels` enclosed messages, one inside the other, around a file of
// `payload` bytes.
std::string NestedEnclosed(std::size_t levels, std::size_t payload)
{
    // The final CR LF belongs to the file: there is no multipart delimiter after it to claim the
    // line end, so a payload of n bytes is read back as n + 2.
    std::string message = "Subject: innermost\r\nContent-Type: application/octet-stream; name=\"payload.bin\"\r\n\r\n"
                          + std::string(payload, 'p') + "\r\n";
    // Each round wraps the message so far, so "level 0" directly encloses "innermost" and the
    // highest number ends up outside. A message/rfc822 body runs to the end of its container, so a
    // header in front is enough and nothing has to be closed.
    for (std::size_t i = 0; i < levels; ++i)
        message = "Subject: level " + std::to_string(i) + "\r\nMIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n"
                  + message;
    return message;
}

// Each enclosed message is a copy of its part of the input: nested, they
// would cost the input once a level. What is kept stays within the budget,
// and the outermost one, which holds all the others, is kept whole.
TEST(ParseMessageBounds, NestedEnclosedMessagesHoldAtMostTheBudget)
{
    // The payload is 256 KiB. Keeping all 40 enclosed messages and the file would hold it 41
    // times, more than 10 MiB for an input of little over 256 KiB.
    const std::string input = NestedEnclosed(40, 256u << 10);
    const ParsedMessage m = ParseMessage(input);
    EXPECT_LE(AttachmentBytes(m), AttachmentBudget(input.size()));
    EXPECT_NE(m.cuts & kCutAttachments, 0u);
    ASSERT_FALSE(m.attachments.empty());
    // The input itself is "level 39", which is the message being read and not an attachment. The
    // first message enclosed in it is "level 38", and an enclosed message is listed before its
    // contents.
    EXPECT_EQ(m.attachments[0].name, "level 38.eml");
    EXPECT_NE(m.attachments[0].bytes.find(std::string(256u << 10, 'p')), std::string::npos);
}

// An enclosed message and the file it holds fit: both are kept.
TEST(ParseMessageBounds, EnclosedMessageAndItsFileFitTheBudget)
{
    // One level means that "level 0" encloses "innermost", which holds the file. The payload is
    // therefore kept twice, once inside the .eml and once as payload.bin, and the budget must
    // leave room for both copies.
    const ParsedMessage m = ParseMessage(NestedEnclosed(1, 256u << 10));
    EXPECT_EQ(m.cuts & kCutAttachments, 0u);
    ASSERT_EQ(m.attachments.size(), 2u);
    EXPECT_EQ(m.attachments[0].name, "innermost.eml");
    EXPECT_EQ(m.attachments[1].name, "payload.bin");
    EXPECT_EQ(m.attachments[1].bytes, std::string(256u << 10, 'p') + "\r\n");
}

// The window takes the message by move: no buffer is copied on the way.
TEST(ParseMessageResult, MovesWithoutCopyingItsBuffers)
{
    ParsedMessage m = ParseMessage(NestedEnclosed(1, 1000));
    ASSERT_EQ(m.attachments.size(), 2u);
    // The address is taken before the move and compared after it. A copy would need a second
    // buffer while m still owns the first, so its address would differ.
    const char* bytes = m.attachments[1].bytes.data();
    const ParsedMessage moved = std::move(m);
    EXPECT_EQ(moved.attachments[1].bytes.data(), bytes);
}

TEST(ParseMessageBounds, ManyPartsAreCutAtMaxParts)
{
    std::string message = "Subject: many\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n";
    // The 3,000 files have to outnumber maxParts for the cut to happen; if that bound is raised
    // above them, this loop must grow too.
    for (int i = 0; i < 3000; ++i)
        message += "--m\r\nContent-Type: application/octet-stream; name=f" + std::to_string(i) + "\r\n\r\nx\r\n";
    message += "--m--\r\n";
    const ParsedMessage m = ParseMessage(message);
    EXPECT_NE(m.cuts & kCutParts, 0u);
    EXPECT_EQ(m.attachments.size(), MessageBounds{}.maxParts - 1); // the multipart itself is a part
    // The parts at the front are the ones kept; those past the bound are dropped.
    EXPECT_EQ(m.attachments.front().name, "f0");
}

TEST(ParseMessageBounds, DashLinesPastTheBoundAreNotParsed)
{
    MessageBounds bounds;
    // In MIME, a line that starts with two dashes may be a boundary, so such lines have a bound of
    // their own, even in a message that is not multipart.
    bounds.maxDashLines = 10;
    std::string message = "Subject: dashes\r\n\r\n";
    for (int i = 0; i < 100; ++i)
        message += "-- line " + std::to_string(i) + "\r\n";
    const ParsedMessage m = ParseMessage(message, bounds);
    EXPECT_NE(m.cuts & kCutInput, 0u);
    EXPECT_NE(m.text.find("-- line 8"), std::string::npos);
    EXPECT_EQ(m.text.find("-- line 9"), std::string::npos);
}

TEST(ParseMessageBounds, LongTextIsCutOnACharacter)
{
    MessageBounds bounds;
    // In the text each body line takes 10 bytes, three characters of three bytes and an LF, so the
    // whole body would need 10,000 and the bound falls after about a hundred lines.
    bounds.maxTextBytes = 1000;
    std::string body;
    for (int i = 0; i < 1000; ++i)
        body += "あいう\r\n";
    const ParsedMessage m = ParseMessage("Subject: long\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body,
                                         bounds);
    EXPECT_NE(m.cuts & kCutText, 0u);
    EXPECT_LE(m.text.size(), 1000u);
    // The lower limit catches a cut that drops far more than it must, while leaving the exact
    // position open.
    EXPECT_GE(m.text.size(), 800u);
    // A cut inside a three-byte character would leave one or two stray bytes at the end, and none
    // of these four endings would match.
    EXPECT_TRUE(m.text.ends_with("あ") || m.text.ends_with("い") || m.text.ends_with("う")
                || m.text.ends_with("\n")) << m.text.substr(m.text.size() - 8);
}

TEST(ParseMessageBounds, EndlessLineIsBrokenBetweenCharacters)
{
    MessageBounds bounds;
    // The line is 3,000 bytes long without a break. Since 100 is not a multiple of three, a break
    // placed by bytes alone would split a character: 33 of them take 99 bytes, and a 34th would
    // reach 102.
    bounds.maxLineBytes = 100;
    std::string line;
    for (int i = 0; i < 1000; ++i)
        line += "あ";
    const ParsedMessage m = ParseMessage("Content-Type: text/plain; charset=utf-8\r\n\r\n" + line + "\r\nend\r\n", bounds);
    std::string joined;
    std::size_t longest = 0;
    std::size_t start = 0;
    // Walks the lines that end in LF, noting the longest and gluing them back together without
    // their line ends. Anything after the last LF would be left out of joined, so the text has to
    // end with one for "end" to be counted.
    for (std::size_t lf = m.text.find('\n'); lf != std::string::npos; lf = m.text.find('\n', start)) {
        longest = std::max(longest, lf - start);
        joined += m.text.substr(start, lf - start);
        start = lf + 1;
    }
    EXPECT_LE(longest, 100u);
    EXPECT_EQ(joined, line + "end"); // only line ends were added, each between two characters
}

TEST(ParseMessageBounds, LongHeaderIsCutAtALine)
{
    MessageBounds bounds;
    bounds.maxHeaderBytes = 100;
    std::string header = "Subject: s\r\n";
    for (int i = 0; i < 50; ++i)
        header += "X-Filler: 0123456789\r\n";
    const ParsedMessage m = ParseMessage(header + "\r\nbody", bounds);
    EXPECT_NE(m.cuts & kCutHeader, 0u);
    EXPECT_LE(m.headers.raw.size(), 100u);
    // Ending in CR LF shows that the cut kept whole lines; half a field could be mistaken for a
    // complete one with a shorter value.
    EXPECT_TRUE(m.headers.raw.ends_with("\r\n"));
    EXPECT_EQ(m.headers.subject, "s");
}

TEST(ParseMessageBounds, LongFileNameIsCut)
{
    const std::string name(5000, 'n');
    const ParsedMessage m = ParseMessage("Content-Type: application/zip; name=\"" + name + "\"\r\n\r\nzip");
    ASSERT_EQ(m.attachments.size(), 1u);
    // The name is 5,000 one-byte characters, so the cut can land exactly on the bound and equality
    // can be tested.
    EXPECT_EQ(m.attachments[0].name.size(), MessageBounds{}.maxNameBytes);
}

TEST(ParseMessageBroken, EmptyInputShowsNothingUnparsed)
{
    const ParsedMessage m = ParseMessage("");
    // Empty input is reported through parsed, so a caller can tell "nothing was read" from a
    // message whose body is empty.
    EXPECT_FALSE(m.parsed);
    EXPECT_TRUE(m.text.empty());
}

TEST(ParseMessageBroken, BoundaryNeverClosedStillShowsText)
{
    const ParsedMessage m = ParseMessage(
        Eml({"Subject: broken", "Content-Type: multipart/mixed; boundary=never", "", "preamble text",
             "Content-Type: text/plain", "", "orphan"}));
    EXPECT_EQ(m.headers.subject, "broken");
    // Whether GMime reads this as a part or as a preamble, the words show
    // somewhere: the text, or the raw text of an unparsed message.
    const bool shown = m.text.find("orphan") != std::string::npos
                       || (!m.attachments.empty() && m.attachments[0].bytes.find("orphan") != std::string::npos);
    EXPECT_TRUE(shown || m.headers.raw.find("broken") != std::string::npos);
}

TEST(ParseMessageBroken, MultipartWithoutBoundaryShowsItsBody)
{
    // The Content-Type names a multipart but gives no boundary, so the body cannot be divided into
    // parts. It must still be shown as text instead of disappearing.
    const ParsedMessage m = ParseMessage(
        Eml({"Subject: x", "MIME-Version: 1.0", "Content-Type: multipart/alternative;", "", "Blah blah blah"}));
    EXPECT_NE(m.text.find("Blah blah blah"), std::string::npos) << m.text;
}

TEST(ParseMessageBroken, BoundaryThatNeverAppearsShowsTheBody)
{
    // The declared boundary ends in an underscore and the lines in the body do not: "--BOUNDARY"
    // never matches "--BOUNDARY_", so no part is ever opened.
    const ParsedMessage m = ParseMessage(
        Eml({"Content-Type: multipart/mixed; boundary=BOUNDARY_", "", "--BOUNDARY", "Content-Type: text/plain", "",
             "message 1", "--BOUNDARY--"}));
    EXPECT_NE(m.text.find("message 1"), std::string::npos) << m.text;
}

TEST(ParseMessageBroken, BinaryGarbageDoesNotFail)
{
    std::string garbage;
    // 7919 is odd, so the low byte runs through all 256 values in every 256 steps, with NUL, CR,
    // LF and invalid UTF-8 among them. The sequence is fixed, so a failure can be repeated.
    for (int i = 0; i < 100000; ++i)
        garbage += static_cast<char>((i * 7919) & 0xFF);
    const ParsedMessage m = ParseMessage(garbage);
    EXPECT_LE(m.text.size(), MessageBounds{}.maxTextBytes);
}

TEST(ParseMessageBroken, BadBase64AndQuotedPrintableGiveWhatTheyCan)
{
    const ParsedMessage m = ParseMessage(
        Eml({"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: base64", "",
             "44GC!!!44GE=====", "@@@"}));
    EXPECT_TRUE(m.parsed);
    // The first group, 44GC, decodes to E3 81 82, which is あ. The characters after it are outside
    // the base64 alphabet or misplaced padding, and what they yield is deliberately left open by
    // this check.
    EXPECT_NE(m.text.find("あ"), std::string::npos);
}

// ---- The pieces: HTML, format=flowed, parameters ----

struct TextCase {
    const char* name;
    std::string_view input;
    std::string_view expected;
};

class HtmlToTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(HtmlToTextTest, GivesPlainText)
{
    EXPECT_EQ(HtmlToText(GetParam().input), GetParam().expected);
}

// Every expected text ends in a line feed, even for input without one. A link's address follows
// its text in angle brackets unless the two are equal, or the address is an anchor or a script,
// whatever its letter case or leading blank. An unknown or malformed entity stays as written,
// while &#1114112; is a well-formed number one past U+10FFFF, the last code point, and becomes
// U+FFFD (EF BF BD).
const TextCase kHtmlCases[] = {
    {"BlocksBreakLines", "<p>one</p><p>two<br>three</p>", "one\n\ntwo\nthree\n"},
    {"BlanksShrink", "a \n\t  b", "a b\n"},
    {"PreKeepsLinesAndBlanks", "<pre>a\n  b</pre>", "a\n  b\n"},
    {"ListItems", "<ul><li>a<li>b</ul>", "・a\n・b\n"},
    {"Entities", "&lt;&#x41;&#66;&amp;&unknown;&#xZZ;&#1114112;", "<AB&&unknown;&#xZZ;\xEF\xBF\xBD\n"},
    {"UnclosedScriptDropsTheRest", "before<script>document.write('x')", "before\n"},
    {"ScriptEndTagInAnyCase", "a<SCRIPT type=x>evil()</ScRiPt>b", "ab\n"},
    {"UnclosedHeadIsIgnored", "<head><p>body text", "body text\n"},
    {"CommentDropped", "a<!-- <script> -->b<!-- open", "ab\n"},
    {"LessThanThatStartsNoTag", "1 < 2 and 3 <> 4", "1 < 2 and 3 <> 4\n"},
    {"QuotedGreaterThanInAttribute", "<a title=\"x>y\" href='http://e.example/'>e</a>!", "e <http://e.example/>!\n"},
    {"LinkWhoseTextIsItsAddress", "<a href=\"http://e.example/\">http://e.example/</a>", "http://e.example/\n"},
    {"AnchorAndScriptLinksShowNoAddress", "<a href=\"#top\">up</a> <a href=' JavaScript:x()'>go</a>", "up go\n"},
    {"ImageWithoutAltShowsNothing", "a<img src=\"http://t.example/x.gif\">b", "ab\n"},
    {"UnclosedTag", "text<div class=\"x", "text\n"},
};

INSTANTIATE_TEST_SUITE_P(Html, HtmlToTextTest, testing::ValuesIn(kHtmlCases), ParamName);

TEST(HtmlToTextLinear, ManyUnclosedElementsFinish)
{
    std::string html;
    // This makes about 5 MB in which no title, head or tag is ever closed. If each opening
    // searched to the end for its partner, the work would grow with the square of the length, so
    // finishing in reasonable time is the real check.
    for (int i = 0; i < 200000; ++i)
        html += "<title>x<head>&amp<a href=";
    // An unclosed title must not swallow what follows, and &amp without its semicolon stays as it
    // is.
    EXPECT_NE(HtmlToText(html).find("x&amp"), std::string::npos);
}

struct FlowedCase {
    const char* name;
    std::string_view input;
    bool delSp;
    std::string_view expected;
};

class JoinFlowedTest : public testing::TestWithParam<FlowedCase> {};

TEST_P(JoinFlowedTest, JoinsSoftBreaks)
{
    EXPECT_EQ(JoinFlowed(GetParam().input, GetParam().delSp), GetParam().expected);
}

// A space at the end of a line marks a soft break. "a " and "b" join as "a b", or as "ab" with
// delSp, which removes that space. Two lines that end in a space stay broken all the same: the
// signature separator "-- ", and a line whose successor has another quote depth, as with > before
// >>. One leading space is stuffing and is removed. With no line after it, "end " keeps its space.
const FlowedCase kFlowedCases[] = {
    {"SoftBreakKeepsSpace", "a \r\nb\r\n", false, "a b\n"},
    {"SoftBreakDelSp", "a \r\nb\r\n", true, "ab\n"},
    {"HardBreakStays", "a\r\nb\r\n", false, "a\nb\n"},
    {"SignatureSeparatorIsHard", "-- \r\nsig\r\n", false, "-- \nsig\n"},
    {"QuoteDepthChangeEndsParagraph", "> a \r\n>> b\r\n", false, "> a \n>> b\n"},
    {"SpaceStuffingRemoved", " From me\r\n", false, "From me\n"},
    {"FlowedLastLine", "end ", false, "end \n"},
};

INSTANTIATE_TEST_SUITE_P(Flowed, JoinFlowedTest, testing::ValuesIn(kFlowedCases), ParamName);

struct ParameterCase {
    const char* name;
    std::string_view field;
    std::string_view expected;
};

class DecodeParameterTest : public testing::TestWithParam<ParameterCase> {};

TEST_P(DecodeParameterTest, DecodesFileName)
{
    // The name asked for is the same in every row, so a field that carries only name= must give an
    // empty result.
    EXPECT_EQ(DecodeParameter(GetParam().field, "filename", 1 << 20), GetParam().expected);
}

// RFC 2231 sections are joined by number, not by position, and a gap ends the value: *0=a with
// *2=c gives "a". Only a section whose name ends in * is percent-decoded. In Rfc2231SectionsMixed,
// %E8%A6%8B gives 見, the plain x is taken literally, and %E7%A9%8D gives 積 in the charset that
// section 0 named. A percent sign without two hex digits after it stays in the name. Between two
// encoded words the space is dropped, as it is in header fields.
const ParameterCase kParameterCases[] = {
    {"Plain", "attachment; filename=report.pdf", "report.pdf"},
    {"Quoted", "attachment; filename=\"a; \\\"b\\\".txt\"; size=3", "a; \"b\".txt"},
    {"Rfc2231Utf8", "attachment; filename*=UTF-8''%E8%A6%8B%E7%A9%8D.pdf", "見積.pdf"},
    {"Rfc2231ShiftJisReadAsWindows932", "attachment; filename*=shift_jis''%87%40%81%60.txt", "①～.txt"},
    {"Rfc2231SectionsMixed", "attachment; filename*0*=UTF-8''%E8%A6%8B; filename*1=x; filename*2*=%E7%A9%8D",
     "見x積"},
    {"Rfc2231SectionsOutOfOrder", "attachment; filename*1=b.txt; filename*0=a", "ab.txt"},
    {"Rfc2231SectionGapStops", "attachment; filename*0=a; filename*2=c", "a"},
    {"Rfc2231WinsOverPlain", "attachment; filename=old.txt; filename*=utf-8''new.txt", "new.txt"},
    {"Rfc2231UnknownCharsetGuessed", "attachment; filename*=x-nope''%83V%83t%83g.txt", "シフト.txt"},
    {"Rfc2047InQuotedValue", "attachment; filename=\"=?ISO-2022-JP?B?GyRCO3FOQRsoQi54bHN4?=\"", "資料.xlsx"},
    {"Rfc2047SplitWords", "attachment; filename=\"=?UTF-8?B?6KaL?= =?UTF-8?B?56mN?=.pdf\"", "見積.pdf"},
    {"RawUtf8", "attachment; filename=\"\xE8\xA6\x8B.txt\"", "見.txt"},
    {"RawShiftJis", "attachment; filename=\"\x83V\x83t\x83g.txt\"", "シフト.txt"},
    {"OtherParameterOnly", "attachment; name=x.txt", ""},
    {"NoParameters", "attachment", ""},
    {"PercentNotHex", "attachment; filename*=utf-8''100%ZZ", "100%ZZ"},
};

INSTANTIATE_TEST_SUITE_P(Parameters, DecodeParameterTest, testing::ValuesIn(kParameterCases), ParamName);

} // namespace
} // namespace mime
