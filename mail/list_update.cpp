// "Update List": UIDL, one item per listed message (last entry first), then
// "TOP n 0" for each message whose header is not cached yet, with the rows
// redrawn as their headers arrive. Servers that announce PIPELINING (RFC
// 2449) get every TOP command ahead of the answers, sent while they are read
// (pop3::Pipeline).

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "mail/cache_store.h"
#include "mail/frame.h"
#include "mail/listing.h"
#include "mail/login.h"
#include "mail/messages.h"
#include "mail/row_texts.h"
#include "mail/run.h"
#include "pop3/command.h"
#include "pop3/pipeline.h"

namespace mail {
namespace {

// What each header asked for adds to the run's deadline.
constexpr std::chrono::milliseconds kDeadlinePerHeader{250};

// An answer read only to stay in step with the server.
class DiscardSink final : public pop3::AnswerSink {
public:
    bool Append(std::string_view) override { return true; }
};

// Whether the TOP commands may all go ahead: only when the server offers
// pipelining (the session's capabilities, asked now if not known yet).
bool PipelinesTops(Session& s, std::size_t fetches)
{
    return fetches >= 2 && ServerCapabilities(s).pipelining;
}

// Ids listed once; an id the server lists twice is never looked up in the
// cache nor stored, so that one message's header never stands for another's.
std::unordered_map<std::string_view, int> CountIds(const ListedMessages& items)
{
    std::unordered_map<std::string_view, int> counts;
    for (const auto& item : items)
        ++counts[UniqueId(item->uidlLine)];
    return counts;
}

class HeaderFetcher {
public:
    // `sizes` holds each row's message size (kUnknownSize where not known).
    HeaderFetcher(Session& s, ListedMessages& items, HeaderCache* cache, std::vector<std::uint64_t> sizes)
        : s_(s)
        , items_(items)
        , cache_(cache)
        , ids_(CountIds(items))
        , count_(std::to_string(items.size()))
        , sizes_(std::move(sizes))
    {
    }

    // Fills the rows whose headers are cached; the rest are to be fetched.
    void UseCache();
    // Fetches the headers in list order until done, failed or stopped.
    void Fetch();

private:
    bool Cacheable(std::string_view uid) const { return cache_ != nullptr && ids_.at(uid) == 1; }
    bool Ask(std::size_t k);
    bool FetchOne(std::size_t k, const std::string& number);
    bool Store(std::size_t row, std::string header);
    static void Unfill(ListedMessage& item);
    bool OverBudget(const std::string& number);
    void Drain();

    Session& s_;
    ListedMessages& items_;
    HeaderCache* cache_;
    std::unordered_map<std::string_view, int> ids_;
    std::string count_;
    std::vector<std::uint64_t> sizes_;
    std::vector<std::size_t> wanted_; // rows to fetch, in list order
    std::optional<pop3::Pipeline> pipe_; // every TOP goes through it, pipelined or not
    bool pipelining_ = false;            // all queued at once, else each when its turn comes
};

void HeaderFetcher::UseCache()
{
    for (std::size_t i = 0; i < items_.size(); ++i) {
        ListedMessage& item = *items_[i];
        const std::string_view uid = UniqueId(item.uidlLine);
        // A header is the cached one only when the id and the size both match.
        const SharedHeader found = Cacheable(uid) ? cache_->Find(uid, sizes_[i]) : nullptr;
        if (!found) {
            item.isNew = true;
            wanted_.push_back(i);
            continue;
        }
        item.header.SetShared(found); // the cache's copy, not another
        FillRowCells(item);
        if (!s_.run.TakeRowBytes(item)) {
            Unfill(item);
            item.isNew = false;
            wanted_.push_back(i); // fetched again, and stopped there with the reason
        }
    }
}

// Back to a row without its header, which the run's memory had no room for.
void HeaderFetcher::Unfill(ListedMessage& item)
{
    item.header = base::TextLines();
    item.cells.reset();
}

// Queues the header of wanted_[k] (a row whose number is no plain number is
// never asked for: the loop reports it when it is reached).
bool HeaderFetcher::Ask(std::size_t k)
{
    const std::string_view number = NumberText(items_[wanted_[k]]->uidlLine);
    if (!IsPlainNumber(number))
        return true;
    const pop3::Result r = pipe_->Queue("TOP " + std::string(number) + " 0");
    if (!r)
        ReportFailure(s_, number, r);
    return r.ok();
}

// Fills row `row` with `header`, if the run's memory has room for the row
// as it is then, and shows it; false when there is no room.
bool HeaderFetcher::Store(std::size_t row, std::string header)
{
    ListedMessage& item = *items_[row];
    const std::string_view uid = UniqueId(item.uidlLine);
    item.header.SetText(std::move(header));
    FillRowCells(item);
    if (!s_.run.TakeRowBytes(item)) {
        Unfill(item);
        return false;
    }
    // The row and the cache hold the one copy.
    if (Cacheable(uid) && sizes_[row] != kUnknownSize)
        cache_->Put(uid, sizes_[row], item.header.Shared());
    s_.run.ShowRow(row, items_[row]);
    return true;
}

// One header: its status, the commands ahead of it, its answer. False ends the loop.
bool HeaderFetcher::FetchOne(std::size_t k, const std::string& number)
{
    s_.run.ShowStatus("TOP " + number + "(" + count_ + ")");
    if (!pipelining_ && !Ask(k))
        return false;
    pop3::StringSink sink;
    const std::string command = "TOP " + number + " 0";
    pop3::AnswerLimits limits = pop3::LimitsFor(command, pop3::AnswerKind::kMultiLine);
    // No answer may take more than what is left of the run's header memory.
    const std::uint64_t left = s_.run.HeaderBytesLeft();
    const bool budgetBinds = left < limits.maxBytes;
    limits.maxBytes = std::min(limits.maxBytes, left);
    pop3::Result r = pipe_->Receive(pop3::AnswerKind::kMultiLine, sink, limits);
    if (r)
        r = pop3::CheckMark(s_.conn, pop3::SpecFor(command, pop3::AnswerKind::kMultiLine), s_.conn.LastStatusLine());
    if (!r) {
        if (budgetBinds && r.failure == pop3::Failure::kTooLong)
            return OverBudget(number);
        ReportFailure(s_, number, r);
        Drain();
        return false;
    }
    // Held for the run's life: no room kept for growth it will never have.
    sink.text.shrink_to_fit();
    if (!Store(wanted_[k], std::move(sink.text)))
        return OverBudget(number);
    return true;
}

// The headers listed so far fill the run's memory for them: the list ends
// here, with what it has, and the answers owed are read and dropped.
bool HeaderFetcher::OverBudget(const std::string& number)
{
    s_.run.ShowError(number, Severity::kAbort, HeaderBudgetWords(s_.run.HeaderBudget() >> 20));
    Drain();
    return false;
}

// Reads and drops the answers still owed, so that "QUIT" meets a server in
// step. A cancelled run reads none: its waits end at once.
void HeaderFetcher::Drain()
{
    pipe_->StopSending();
    while (pipe_->Owed() != 0 && s_.conn.InStep() && !s_.run.Cancelled()) {
        DiscardSink sink;
        (void)pipe_->Receive(pop3::AnswerKind::kMultiLine, sink, pop3::LimitsFor("TOP", pop3::AnswerKind::kMultiLine));
    }
}

void HeaderFetcher::Fetch()
{
    s_.run.Token().Allow(kDeadlinePerHeader * wanted_.size());
    pipelining_ = PipelinesTops(s_, wanted_.size());
    if (!s_.conn.InStep())
        return;
    pipe_.emplace(s_.conn);
    for (std::size_t k = 0; pipelining_ && k < wanted_.size(); ++k)
        if (!Ask(k))
            return;
    for (std::size_t k = 0; k < wanted_.size(); ++k) {
        const std::string number(NumberText(items_[wanted_[k]]->uidlLine));
        if (!IsPlainNumber(number)) {
            s_.run.ShowError("extract Num from UIDL result", Severity::kAbort); // never asked for; the rows after it may be
        } else if (!FetchOne(k, number))
            return;
        if (s_.run.StopRequested()) {
            Drain(); // nothing, after a Cancel: its session ends at once
            return;
        }
    }
}

// The ids the server listed, for cutting the cache back.
std::vector<std::string_view> ListedIds(const ListedMessages& items)
{
    std::vector<std::string_view> ids;
    ids.reserve(items.size());
    for (const auto& item : items)
        ids.push_back(UniqueId(item->uidlLine));
    return ids;
}

// Each row's message size, matched by message number; kUnknownSize where
// LIST did not give one.
std::vector<std::uint64_t> RowSizes(const ListedMessages& items, const SizesByNumber& byNumber)
{
    std::vector<std::uint64_t> sizes(items.size(), kUnknownSize);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (const auto found = byNumber.find(std::string(NumberText(items[i]->uidlLine))); found != byNumber.end())
            sizes[i] = found->second;
    return sizes;
}

BodyOutcome ListBody(Session& s, ListedMessages& items)
{
    CacheStore* store = s.run.Inputs().caches;
    HeaderCache* cache = store != nullptr ? &store->For(s.account) : nullptr;
    // The sizes check the cache: without a cache there is nothing to ask.
    base::TextLines uidl;
    SizesByNumber byNumber;
    if (!FetchListing(s, cache != nullptr, uidl, byNumber))
        return {};
    // Lines 1 .. count-2 are the entries; the status and "." lines frame them.
    for (std::size_t i = uidl.Count() < 2 ? 0 : uidl.Count() - 2; i >= 1; --i)
        items.push_back(std::make_shared<ListedMessage>(uidl[i])); // one block with its count
    HeaderFetcher fetcher(s, items, cache, RowSizes(items, byNumber));
    fetcher.UseCache();
    s.run.ShowRows(items);
    fetcher.Fetch();
    if (cache != nullptr) {
        cache->Retain(ListedIds(items));
        store->Save(s.account);
    }
    return {!s.run.StopRequested(), std::nullopt};
}

} // namespace

RunResult UpdateList(Run& run, ListedMessages& items)
{
    items.clear();
    run.ShowRows(items);
    return RunSession(run, [&items](Session& s) { return ListBody(s, items); });
}

} // namespace mail
