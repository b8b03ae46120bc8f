// Sorting and finding in a list of 10,000 fetched headers: the first sort by a
// column (which works out every row's keys), a sort whose keys are known, and
// a find text typed into the find bar, and rows that arrive while sorted.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <memory>
#include <string>

#include "mail/row_texts.h"
#include "ui/list_model.h"
#include "ui/list_sort_filter.h"

namespace {

constexpr int kRows = 10000;

const char* const kSubjects[] = {"=?UTF-8?B?44Kr44K/44Kr44OK5L6/44KK?=", "Re: meeting", "Invoice",
                                 "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", "Weekly report"};
const char* const kZones[] = {"+0900", "+0000", "-0500", "GMT", "(no zone)"};

// Varied headers: the subjects, senders and dates interleave.
mail::ListedMessages MakeItems()
{
    mail::ListedMessages items;
    for (int i = 0; i < kRows; ++i) {
        const std::string n = std::to_string(i);
        auto item = std::make_unique<mail::ListedMessage>(n + " uid" + n);
        item->header.SetText("+OK\r\nSubject: " + std::string(kSubjects[i % 5]) + " " + std::to_string(i * 7919 % kRows)
                             + "\r\nFrom: User " + std::to_string(i * 104729 % kRows) + " <u" + n
                             + "@example.com>\r\nDate: Mon, " + std::to_string(1 + i % 28) + " Jan 2023 "
                             + std::to_string(i % 24) + ":" + std::to_string(10 + i % 50) + ":00 "
                             + kZones[i % 5] + "\r\n\r\n.\r\n");
        mail::FillRowCells(*item);
        items.push_back(std::move(item));
    }
    return items;
}

struct List {
    mail::ListedMessages items = MakeItems();
    TMessageListModel model{items};
    TListSortFilter proxy;
    List()
    {
        proxy.setSourceModel(&model);
        model.SetRowCount(kRows);
    }
};

// A new list each time: every row's keys are worked out, then sorted.
void BM_FirstSort(benchmark::State& state)
{
    List list;
    for (auto _ : state) {
        list.model.SetRowCount(kRows); // forgets the keys, back to list order
        list.proxy.HeaderClicked(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(list.proxy.index(0, 0));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FirstSort)->Arg(TListSortFilter::kSubject)->Arg(TListSortFilter::kFrom)->Arg(TListSortFilter::kDate)
    ->Unit(benchmark::kMillisecond);

// The keys known: ascending, descending, list order, as the header's clicks go.
void BM_SortAgain(benchmark::State& state)
{
    List list;
    const int column = static_cast<int>(state.range(0));
    list.proxy.HeaderClicked(column);
    for (auto _ : state) {
        list.proxy.HeaderClicked(column);
        benchmark::DoNotOptimize(list.proxy.index(0, 0));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SortAgain)->Arg(TListSortFilter::kSubject)->Arg(TListSortFilter::kFrom)->Arg(TListSortFilter::kDate)
    ->Unit(benchmark::kMillisecond);

// Typing a find text, one character at a time, over a sorted list.
void BM_FindWhileTyping(benchmark::State& state)
{
    List list;
    list.proxy.HeaderClicked(TListSortFilter::kDate);
    const QString typed = QString::fromUtf8("ｶﾀｶﾅ便り 1");
    for (auto _ : state) {
        for (qsizetype n = 1; n <= typed.size(); ++n)
            list.proxy.SetFindText(typed.left(n));
        list.proxy.SetFindText({});
    }
    state.SetItemsProcessed(state.iterations() * kRows * (typed.size() + 1));
}
BENCHMARK(BM_FindWhileTyping)->Unit(benchmark::kMillisecond);

// Every row's header arriving (RowChanged) while the list is sorted by Date,
// as a list update reports rows when sorting or finding rearranges the list.
void BM_RowsArriveWhileSorted(benchmark::State& state)
{
    List list;
    for (auto _ : state) {
        list.model.SetRowCount(kRows);
        list.proxy.HeaderClicked(TListSortFilter::kDate);
        for (int row = 0; row < kRows; ++row)
            list.model.RowChanged(row);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RowsArriveWhileSorted)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
