// Row texts per second for a mix of Japanese headers, and the decoder's time
// on long malformed input (it must grow linearly with the length).

#include <benchmark/benchmark.h>

#include <memory>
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

mail::TViewItems MakeItems()
{
    mail::TViewItems items;
    for (int copy = 0; copy < 100; ++copy) {
        for (const std::string_view fields : kFields) {
            auto item = std::make_unique<mail::TViewItem>(std::to_string(items.size() + 1) + " uid");
            item->Header.SetText(std::string(kTrace) + std::string(fields) + "\r\n.\r\n");
            items.push_back(std::move(item));
        }
    }
    return items;
}

void BM_RowTexts(benchmark::State& state)
{
    const mail::TViewItems items = MakeItems();
    const auto count = static_cast<long long>(items.size());
    long long row = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mail::ListView1Data(items, row));
        row = (row + 1) % count;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("rows");
}
BENCHMARK(BM_RowTexts);

std::string Repeat(std::string_view unit, long long times)
{
    std::string text;
    text.reserve(unit.size() * static_cast<std::size_t>(times));
    for (long long i = 0; i < times; ++i)
        text += unit;
    return text;
}

// state.range(0) copies of one malformed unit in one header text.
void DecodeRepeated(benchmark::State& state, std::string_view unit)
{
    const std::string text = Repeat(unit, state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(mime::DecodeHeaderText(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}

void BM_OpenMarks(benchmark::State& state) { DecodeRepeated(state, "=?"); }
void BM_UnknownCharsetWords(benchmark::State& state) { DecodeRepeated(state, "=?X?B?"); }
void BM_AdjacentWords(benchmark::State& state) { DecodeRepeated(state, "=?UTF-8?B?QUJD?= "); }
void BM_OpenWordPayload(benchmark::State& state) { DecodeRepeated(state, "=?UTF-8?B?QUJD"); }

BENCHMARK(BM_OpenMarks)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity(benchmark::oN);
BENCHMARK(BM_UnknownCharsetWords)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity(benchmark::oN);
BENCHMARK(BM_AdjacentWords)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity(benchmark::oN);
BENCHMARK(BM_OpenWordPayload)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity(benchmark::oN);

} // namespace
