// Whole messages read for the message window: a typical Japanese message
// with an attachment, a large HTML newsletter, and hostile ones (deep
// nesting, many parts, boundary-like lines, long malformed HTML), each at
// growing sizes so that the time per byte shows whether it stays linear.

#include <benchmark/benchmark.h>

#include <string>

#include "mime/message.h"
#include "mime/message_text.h"

namespace {

// Builds a multipart/mixed message whose first part is a multipart/alternative (plain text and
// HTML) and whose second is a base64 attachment of roughly the given decoded size.
std::string Typical(std::size_t attachmentBytes)
{
    std::string attachment;
    // Base64 turns 3 bytes into 4 characters, hence the 4/3. The line ends count towards the
    // target, so the decoded size falls a little short: 10,240 bytes ask for 13,653 characters,
    // met by 207 lines of 66, which decode to 9,936 bytes.
    for (std::size_t i = 0; attachment.size() < attachmentBytes * 4 / 3; ++i)
        attachment += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\r\n";
    // The inner boundary is closed before the next outer delimiter. The attachment's lines end in
    // CR LF, so the final delimiter starts on a line of its own, as it must to be recognised.
    return "From: =?UTF-8?B?5bGx55Sw5aSq6YOO?= <taro@example.jp>\r\n"
           "Subject: =?ISO-2022-JP?B?GyRCMnE1RCROJCpDTiRpJDsbKEI=?=\r\n"
           "Date: Tue, 2 Jan 2024 09:30:00 +0900\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
           "--mix\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
           "--alt\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n"
           "\x1b$B2q5D$N$*CN$i$;$G$9!#\x1b(B\r\n"
           "--alt\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n<p>会議のお知らせです。</p>\r\n--alt--\r\n"
           "--mix\r\nContent-Type: application/pdf\r\n"
           "Content-Disposition: attachment; filename*=UTF-8''%E8%A6%8B%E7%A9%8D.pdf\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
           + attachment + "--mix--\r\n";
}

void BM_TypicalWithAttachment(benchmark::State& state)
{
    const std::string message = Typical(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(mime::ParseMessage(message));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
// Attachments of 10 KiB, 1 MiB and 8 MiB; a steady byte rate across them means linear time.
BENCHMARK(BM_TypicalWithAttachment)->Arg(10 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_HtmlNewsletter(benchmark::State& state)
{
    std::string html = "Subject: news\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>";
    // Whole items are added until the size is reached, so the text may exceed it by part of one
    // item.
    while (html.size() < static_cast<std::size_t>(state.range(0)))
        html += "<div class=\"item\"><a href=\"https://example.jp/item?id=1&amp;ref=mail\">商品のご案内</a>"
                "<img src=\"https://cdn.example.jp/x.png\" alt=\"写真\"><script>track()</script></div>\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(mime::ParseMessage(html));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlNewsletter)->Arg(100 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// Wraps a plain text part in `depth` multiparts, each the only part of the one around it.
std::string Nested(std::size_t depth)
{
    std::string head = "Subject: deep\r\n";
    std::string tail;
    for (std::size_t i = 0; i < depth; ++i) {
        const std::string b = "b" + std::to_string(i);
        // The next level's Content-Type directly follows this delimiter line and so becomes the
        // header of the part it opens.
        head += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
        // Prepending closes the innermost level first: depth 2 gives the end of b1, then that of
        // b0.
        tail = "\r\n--" + b + "--" + tail;
    }
    return head + "Content-Type: text/plain\r\n\r\ninnermost" + tail + "\r\n";
}

void BM_DeepNesting(benchmark::State& state)
{
    const std::string message = Nested(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(mime::ParseMessage(message));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_DeepNesting)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ManyParts(benchmark::State& state)
{
    std::string message = "Subject: many\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n";
    // The parts are siblings with a one-byte body, so the cost per part outweighs the cost of
    // content.
    for (std::int64_t i = 0; i < state.range(0); ++i)
        message += "--m\r\nContent-Type: application/octet-stream; name=f\r\n\r\nx\r\n";
    message += "--m--\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(mime::ParseMessage(message));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_ManyParts)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Every line looks like a boundary of a deeply nested message: the parser
// compares each against every open boundary, so the lines it sees are bounded.
void BM_DashLinesInDeepNesting(benchmark::State& state)
{
    std::string message = Nested(1000);
    std::string dashes;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        dashes += "--not-a-boundary-" + std::to_string(i) + "\r\n";
    // Placed in the body of the innermost part, where all 1,000 boundaries are still open. Each
    // dash line ends in CR LF, so the original text keeps its own line.
    message.insert(message.find("innermost"), dashes);
    for (auto _ : state)
        benchmark::DoNotOptimize(mime::ParseMessage(message));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_DashLinesInDeepNesting)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_MalformedHtml(benchmark::State& state)
{
    std::string html;
    // Each copy leaves title and head open, holds a character reference beyond the Unicode range
    // and ends inside a tag, so the next copy starts within unfinished markup.
    while (html.size() < static_cast<std::size_t>(state.range(0)))
        html += "<title>x<head>&amp&#99999999;<script>a</script><a href=#>l</a>< b <p";
    // Calls the HTML converter directly, so no MIME parsing is included in the time.
    for (auto _ : state)
        benchmark::DoNotOptimize(mime::HtmlToText(html));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_MalformedHtml)->Arg(100 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

} // namespace
