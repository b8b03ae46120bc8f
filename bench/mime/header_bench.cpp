// Row texts per second for a mix of Japanese headers and for a mix of the
// world's (Q and B words in European, Chinese, Korean and Russian charsets,
// raw 8-bit Japanese), and the decoder's time on long malformed input (it
// must grow linearly with the length).

#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "mime/encoded_word.h"
#include "mail/row_texts.h"

namespace {

// Typical "TOP n 0" answers from Japanese mailers: every charset, folded
// subjects, encoded display names, and the usual trace fields above them.
constexpr std::string_view kTrace =
    "+OK\r\n"
    "Return-Path: <sender@example.jp>\r\n"
    "Received: from mx1.example.jp (mx1.example.jp [192.0.2.10])\r\n"
    "\tby mail.example.net (Postfix) with ESMTPS id 4T1a2b3c4d\r\n"
    "\tfor <user@example.net>; Tue, 2 Jan 2024 09:30:01 +0900 (JST)\r\n"
    "Received: from localhost (localhost [127.0.0.1]) by mx1.example.jp\r\n"
    "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.jp; s=sel;\r\n"
    "\th=from:to:subject:date; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
    "Message-ID: <20240102093000.12345@example.jp>\r\n"
    "MIME-Version: 1.0\r\n"
    "To: user@example.net\r\n";

// One string per message, six in all: the literals inside an entry join up, and only the comma
// after the last line starts the next message. A dropped comma would merge two messages without an
// error, because the array's size is deduced. An entry starts right after kTrace's lines and ends
// with a CRLF, but has no blank line or closing dot; MakeItems adds those.
constexpr std::string_view kFields[] = {
    "Date: Tue, 2 Jan 2024 09:30:00 +0900\r\n"
    "From: =?UTF-8?B?5bGx55Sw5aSq6YOO?= <taro@example.jp>\r\n"
    "Subject: =?UTF-8?B?44CQ6YeN6KaB44CR44OR44K5?=\r\n"
    " =?UTF-8?B?44Ov44O844OJ5aSJ5pu044Gu44GK6aGY44GE?=\r\n",
    "Date: Wed, 3 Jan 2024 18:05:12 +0900\r\n"
    "From: =?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <yamada@example.co.jp>\r\n"
    "Subject: =?ISO-2022-JP?B?GyRCMnE1RCROJCpDTiRpJDsbKEI=?=\r\n",
    "Date: Thu, 4 Jan 2024 07:00:00 +0900\r\n"
    "From: =?SHIFT_JIS?B?jlKTY5G+mFk=?= <info@shop.example>\r\n"
    "Subject: =?SHIFT_JIS?B?h0CBYCCDWoFbg4uCzIKokm2C54K5?=\r\n",
    "Date: Fri, 5 Jan 2024 12:00:00 +0900\r\n"
    "From: =?EUC-JP?B?u7PFxMLAz7o=?= <old@example.ne.jp>\r\n"
    "Subject: Re: =?EUC-JP?B?svG1xKTOpKrDzqTppLs=?=\r\n",
    "Date: Sat, 6 Jan 2024 08:15:00 +0000\r\n"
    "From: Newsletter <news@example.com>\r\n"
    "Subject: Weekly digest: 12 new posts\r\n",
    "Date: Sun, 7 Jan 2024 22:40:00 +0900\r\n"
    "From: \"=?UTF-8?B?5qCq5byP5Lya56S+44K144Oz44OX44Or?=\" <support@example.jp>\r\n"
    "Subject: =?UTF-8?B?44GU5rOo5paH44Gu56K66KqN?= =?UTF-8?B?77yI5rOo5paH55Wq5Y+3?=\r\n"
    "\t=?UTF-8?B?77yaMTIzNDXvvIk=?=\r\n",
};

// Headers as mailers outside Japan write them, and raw Japanese from old
// mailers and spam: every field's text encoded by the bench's author.
constexpr std::string_view kWorldFields[] = {
    "Date: Mon, 8 Jan 2024 10:00:00 +0100\r\n"
    "From: =?ISO-8859-1?Q?Andr=E9_Pirard?= <andre@example.be>\r\n"
    "Subject: =?windows-1252?Q?=93Offre=94_sp=E9ciale_=96_=8010?=\r\n",
    "Date: Tue, 9 Jan 2024 09:00:00 +0800\r\n"
    "From: =?GB2312?B?wO7D9w==?= <li@example.cn>\r\n"
    "Subject: =?gb2312?B?u+HS6c2o1qqjusP3zOzPws7nyP214w==?=\r\n",
    "Date: Tue, 9 Jan 2024 11:30:00 +0800\r\n"
    "From: =?Big5?B?s6+kaqTl?= <chan@example.hk>\r\n"
    "Subject: Re: =?big5?Q?=B7=7C=C4=B3=B3q=AA=BE?=\r\n",
    "Date: Wed, 10 Jan 2024 14:00:00 +0900\r\n"
    "From: =?ks_c_5601-1987?B?sei5zrz2?= <kim@example.kr>\r\n"
    "Subject: =?EUC-KR?B?yLjAxyC+yLO7OiCzu8DPIL/AyMQgvLwgvcM=?=\r\n",
    "Date: Thu, 11 Jan 2024 08:00:00 +0300\r\n"
    "From: =?KOI8-R?B?6dfBziDwxdTSz9c=?= <ivan@example.ru>\r\n"
    "Subject: =?windows-1251?Q?=CE=F2=F7=B8=F2_=E7=E0_=FF=ED=E2=E0=F0=FC?=\r\n",
    "Date: Fri, 12 Jan 2024 07:00:00 +0900\r\n"
    "From: \x8eR\x93" "c\x91\xbe\x98Y <taro@example.jp>\r\n"
    "Subject: \x81y\x8f" "d\x97v\x81z\x83p\x83X\x83\x8f\x81[\x83h\x95\xcf\x8dX\x82\xcc\x82\xa8\x8a\xe8\x82\xa2\r\n",
    "Date: Sat, 13 Jan 2024 06:00:00 +0900\r\n"
    "From: \xba\xb4\xc6\xa3\xb2\xd6\xbb\xd2 <sato@example.ne.jp>\r\n"
    "Subject: \xb2\xf1\xb5\xc4\xa4\xce\xa4\xaa\xc3\xce\xa4\xe9\xa4\xbb\r\n",
    "Date: Sun, 14 Jan 2024 05:00:00 +0900\r\n"
    "From: \x1b$BNkLZ0lO:\x1b(B <suzuki@example.co.jp>\r\n"
    "Subject: \x1b$B$*8+@Q$j$N$40MMj\x1b(B\r\n",
    "Date: Mon, 15 Jan 2024 12:00:00 +0100\r\n"
    "From: \"=?UTF-8?Q?M=C3=BCller_GmbH?=\" <info@example.de>\r\n"
    "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?= =?UTF-8*de?B?R3LDvMOfZQ==?=\r\n",
};

// Goes through the whole mix 100 times, so neighbouring rows differ in charset and form. kFields
// gives 6 * 100 = 600 messages, kWorldFields 9 * 100 = 900.
mail::ListedMessages MakeItems(std::span<const std::string_view> mix)
{
    mail::ListedMessages items;
    for (int copy = 0; copy < 100; ++copy) {
        for (const std::string_view fields : mix) {
            // The number is taken before the push, so the first message is "1 uid" and the last of
            // kFields "600 uid".
            auto item = std::make_unique<mail::ListedMessage>(std::to_string(items.size() + 1) + " uid");
            // The fields already end with CRLF, so the first "\r\n" added here is the blank line
            // that ends the header, and ".\r\n" closes the answer as a POP3 server does.
            item->header.SetText(std::string(kTrace) + std::string(fields) + "\r\n.\r\n");
            items.push_back(std::move(item));
        }
    }
    return items;
}

void RowTexts(benchmark::State& state, std::span<const std::string_view> mix)
{
    // Built before the timed loop, so making the messages is not measured; only the row texts are.
    const mail::ListedMessages items = MakeItems(mix);
    // Signed like `row`, so the remainder below mixes no signed and unsigned values. It must not
    // be 0, so a mix needs at least one entry.
    const auto count = static_cast<long long>(items.size());
    long long row = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mail::ListView1Data(items, row));
        // Wraps at the end of the list: with 600 messages, row 599 is followed by row 0. The rows
        // are asked for in turn, however many iterations the library picks.
        row = (row + 1) % count;
    }
    // One iteration asks for one row, so the items per second reported are rows per second.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("rows");
}

void BM_RowTexts(benchmark::State& state) { RowTexts(state, kFields); }
void BM_RowTextsWorld(benchmark::State& state) { RowTexts(state, kWorldFields); }
BENCHMARK(BM_RowTexts);
BENCHMARK(BM_RowTextsWorld);

// `times` must not be negative: the cast in reserve would make a huge size of it. Zero gives an
// empty string.
std::string Repeat(std::string_view unit, long long times)
{
    std::string text;
    // The final size is known, so the text grows without reallocating; the largest inputs here run
    // to many megabytes.
    text.reserve(unit.size() * static_cast<std::size_t>(times));
    for (long long i = 0; i < times; ++i)
        text += unit;
    return text;
}

// state.range(0) copies of one malformed unit in one header text.
void DecodeRepeated(benchmark::State& state, std::string_view unit)
{
    // Made once per run and outside the timed loop, which then decodes the same text in each
    // iteration.
    const std::string text = Repeat(unit, state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(mime::DecodeHeaderText(text));
    // The N of the linear fit is the number of copies, not bytes. That serves as well, since one
    // benchmark's unit has a fixed length: a million copies of "=?" are 2,000,000 bytes.
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}

// Word openings with no charset between them. Where two copies meet, the bytes also read as the
// closing "?=".
void BM_OpenMarks(benchmark::State& state) { DecodeRepeated(state, "=?"); }
// Each copy has a charset and an encoding but no payload or closing mark of its own; the next
// copy's "=" comes right after its last "?".
void BM_UnknownCharsetWords(benchmark::State& state) { DecodeRepeated(state, "=?X?B?"); }
// Well-formed words with one space between them, which RFC 2047 says is not shown between encoded
// words. Here the cost of joining many neighbours is measured.
void BM_AdjacentWords(benchmark::State& state) { DecodeRepeated(state, "=?UTF-8?B?QUJD?= "); }
// No "?=" occurs anywhere in this text, so a search for a word's end runs to the end of the input.
// Repeated from every word, that would be quadratic: 10,000 copies are 140,000 bytes, and 10,000
// searches over 70,000 bytes on average read 700 million.
void BM_OpenWordPayload(benchmark::State& state) { DecodeRepeated(state, "=?UTF-8?B?QUJD"); }
// The "=" before the closing mark should start a Q escape but has no two hex digits after it, so
// the payload is malformed although the word is closed.
void BM_BadQWords(benchmark::State& state) { DecodeRepeated(state, "=?UTF-8?Q?a=?="); }
// The Q counterpart of BM_OpenWordPayload: again the text holds no "?=" at all.
void BM_OpenQWords(benchmark::State& state) { DecodeRepeated(state, "=?UTF-8?Q?a"); }
void BM_CyclingCharsets(benchmark::State& state)
{
    // Ten words, each in a different charset, so no word can reuse its direct neighbour's
    // converter. The space at the end keeps a copy's last word apart from the next copy's first.
    DecodeRepeated(state, "=?ISO-8859-2?Q?a?= =?ISO-8859-3?Q?a?= =?ISO-8859-4?Q?a?= =?ISO-8859-5?Q?a?= "
                          "=?ISO-8859-6?Q?a?= =?ISO-8859-7?Q?a?= =?ISO-8859-8?Q?a?= =?ISO-8859-9?Q?a?= "
                          "=?ISO-8859-10?Q?a?= =?ISO-8859-13?Q?a?= ");
}
// More charsets than the converter cache holds: every word opens its
// converter again.
void BM_CyclingTwentyCharsets(benchmark::State& state)
{
    // Twenty different charsets per copy. A charset comes back only after the nineteen others have
    // been used.
    DecodeRepeated(state, "=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?a?= =?ISO-8859-3?Q?a?= =?ISO-8859-4?Q?a?= "
                          "=?ISO-8859-5?Q?a?= =?ISO-8859-6?Q?a?= =?ISO-8859-7?Q?a?= =?ISO-8859-8?Q?a?= "
                          "=?ISO-8859-9?Q?a?= =?ISO-8859-10?Q?a?= =?ISO-8859-13?Q?a?= =?ISO-8859-14?Q?a?= "
                          "=?ISO-8859-15?Q?a?= =?ISO-8859-16?Q?a?= =?KOI8-R?Q?a?= =?KOI8-U?Q?a?= "
                          "=?windows-1250?Q?a?= =?windows-1251?Q?a?= =?windows-1253?Q?a?= =?windows-1254?Q?a?= ");
}
// Two raw 8-bit bytes and no encoded word, so nothing in the text names a charset.
void BM_RawEucJp(benchmark::State& state) { DecodeRepeated(state, "\xa4\xa2"); }

// Runs at 10,000, 100,000 and 1,000,000 copies. Complexity fits the times to a straight line and
// reports the factor and the RMS error; it does not fail a run that grows faster, so a large RMS
// is the sign to look for.
BENCHMARK(BM_OpenMarks)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity(benchmark::oN);
BENCHMARK(BM_UnknownCharsetWords)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity(benchmark::oN);
BENCHMARK(BM_AdjacentWords)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity(benchmark::oN);
BENCHMARK(BM_OpenWordPayload)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity(benchmark::oN);
BENCHMARK(BM_BadQWords)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity(benchmark::oN);
BENCHMARK(BM_OpenQWords)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity(benchmark::oN);
// A copy is ten words here, so a tenth of the copies gives the same 10,000 to 1,000,000 words as
// the one-word benchmarks above.
BENCHMARK(BM_CyclingCharsets)->RangeMultiplier(10)->Range(1'000, 100'000)->Complexity(benchmark::oN);
// Fewer copies still: at twenty words each, 100 to 10,000 copies make 2,000 to 200,000 words.
BENCHMARK(BM_CyclingTwentyCharsets)->RangeMultiplier(10)->Range(100, 10'000)->Complexity(benchmark::oN);
BENCHMARK(BM_RawEucJp)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity(benchmark::oN);

} // namespace
