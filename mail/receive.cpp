// Receive: UIDL and LIST, then RETR for every listed message the store lacks,
// streamed through the spool into the store; optional DELE of verified
// copies, counted only once QUIT is answered.

#include "mail/receive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include <sys/stat.h>

#include "base/bytes.h"
#include "mail/frame.h"
#include "mail/listing.h"
#include "mail/login.h"
#include "mail/messages.h"
#include "mail/spool.h"
#include "mail/store.h"
#include "mail/xdg_folders.h"
#include "pop3/command.h"
#include "pop3/exchange.h"

namespace mail {
namespace {

// RETR commands in flight at most: a dozen bytes each, so they always fit
// the socket buffers and a send never waits on the server's send.
constexpr std::size_t kPipelineWindow = 64;
// What each message adds to the run's deadline: a base, and time by its size.
constexpr std::chrono::seconds kDeadlinePerMessage{20};
constexpr std::uint64_t kBytesPerDeadlineSecond = 256 << 10;
constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;
constexpr std::chrono::seconds kStoreBusyWait{2};
// Stored messages are counted in batches: one folder sync for up to this
// many, or for what arrived within this time.
constexpr std::size_t kSyncBatch = 64;
constexpr std::chrono::milliseconds kSyncInterval{500};
// Before a message this large the batch is synced: its transfer may be long.
constexpr std::uint64_t kSyncBeforeBytes = 1 << 20;

struct Listed {
    std::string number;
    std::string uid;
    std::optional<std::uint64_t> size;
};

// What one run carries across its sessions.
struct RunState {
    const ReceiveOptions& options;
    ReceiveReport& report;
    ReceiveObserver* observer;
    std::set<std::string> decided; // uids whose fate is in the report
    bool again = false;            // the last session broke off at a message
    int sessions = 0;              // opened so far in this run
};

std::string Megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// The listing's entries; a line without a plain number or an id is left out.
std::vector<Listed> ParseListing(const base::TextLines& uidl)
{
    std::vector<Listed> listed;
    for (std::size_t i = 1; i + 1 < uidl.Count(); ++i) {
        const std::string_view number = NumberText(uidl[i]);
        const std::string_view uid = UniqueId(uidl[i]);
        if (IsPlainNumber(number) && !uid.empty())
            listed.push_back({std::string(number), std::string(uid), std::nullopt});
    }
    return listed;
}

void SetSizes(std::vector<Listed>& listed, const SizesByNumber& byNumber)
{
    for (Listed& entry : listed)
        if (const auto found = byNumber.find(entry.number); found != byNumber.end())
            entry.size = found->second;
}

// Reads QUIT's answer in the body and then leaves the connection out of step
// on purpose (the sink refuses once the line is whole), so that the frame's
// goodbye does not say QUIT a second time. The answer decides the deletions.
class QuitSink final : public pop3::AnswerSink {
public:
    bool Append(std::string_view bytes) override
    {
        text.append(bytes);
        return text.find('\n') == std::string::npos && text.size() < 4096;
    }
    std::string text;
};

class Receiver {
public:
    Receiver(Session& s, MailStore& store, RunState& run) : s_(s), store_(store), run_(run) {}
    BodyOutcome Run();

private:
    void Decide(const Listed& entry, MessageFate fate, std::string path = {}, std::string reason = {});
    void Classify();
    std::size_t Window();
    bool SendAhead(std::size_t upTo);
    bool FetchOne(std::size_t k);
    void Fetch();
    void DeleteVerified();
    // Syncs the store's folders once for the messages delivered since, and
    // only then counts them as stored. False when the store refused.
    bool SyncBatch();
    void ShowProgress(std::size_t k, std::uint64_t received, std::uint64_t expected);

    Session& s_;
    MailStore& store_;
    RunState& run_;
    std::vector<Listed> listed_;
    std::vector<std::size_t> wanted_; // entries to RETR, in list order
    std::size_t window_ = 1;
    std::size_t sent_ = 0;
    std::vector<std::pair<std::size_t, std::string>> unsynced_; // listed_ index, path in new/
    std::chrono::steady_clock::time_point firstUnsynced_;
};

bool Receiver::SyncBatch()
{
    if (unsynced_.empty())
        return true;
    const bool synced = store_.SyncDeliveries();
    for (auto& [index, path] : unsynced_) {
        if (synced)
            Decide(listed_[index], MessageFate::kStored, std::move(path));
        else
            Decide(listed_[index], MessageFate::kFailed, {}, store_.Error());
    }
    unsynced_.clear();
    return synced;
}

void Receiver::Decide(const Listed& entry, MessageFate fate, std::string path, std::string reason)
{
    if (!run_.decided.insert(entry.uid).second)
        return;
    ReceivedMessage message{entry.uid, entry.number, entry.size.value_or(0), fate, std::move(path), std::move(reason)};
    if (fate == MessageFate::kStored)
        run_.report.bytesStored += message.size;
    run_.report.messages.push_back(message);
    if (run_.observer != nullptr)
        run_.observer->MessageDone(message);
}

// An id listed twice cannot tell its two messages apart in the store: both
// are left on the server, reported. The rest: stored, too large, or wanted.
void Receiver::Classify()
{
    std::unordered_map<std::string_view, int> counts;
    for (const Listed& entry : listed_)
        ++counts[entry.uid];
    for (std::size_t i = 0; i < listed_.size(); ++i) {
        const Listed& entry = listed_[i];
        if (counts[entry.uid] > 1)
            Decide(entry, MessageFate::kFailed, {}, "サーバーはこの識別コードを 2 回以上挙げています");
        else if (store_.Contains(entry.uid))
            Decide(entry, MessageFate::kAlreadyStored);
        else if (run_.decided.contains(entry.uid))
            continue; // failed in an earlier session of this run
        else if (entry.size && *entry.size > run_.options.maxMessageBytes)
            Decide(entry, MessageFate::kTooLarge);
        else
            wanted_.push_back(i);
    }
}

std::size_t Receiver::Window()
{
    if (wanted_.size() < 2)
        return 1;
    return ServerCapabilities(s_).pipelining ? kPipelineWindow : 1;
}

bool Receiver::SendAhead(std::size_t upTo)
{
    std::string commands;
    for (; sent_ < wanted_.size() && sent_ <= upTo; ++sent_)
        commands.append("RETR ").append(listed_[wanted_[sent_]].number).append("\r\n");
    if (commands.empty())
        return true;
    const pop3::Result r = s_.conn.Send(commands);
    if (!r)
        ReportFailure(s_, "RETR", r);
    return r.ok();
}

void Receiver::ShowProgress(std::size_t k, std::uint64_t received, std::uint64_t expected)
{
    std::string text = "受信中 " + std::to_string(k + 1) + " / " + std::to_string(wanted_.size()) + ": "
        + Megabytes(received);
    if (expected != 0)
        text += " / " + Megabytes(expected);
    s_.run.ShowProgress(text);
}

// One message: its answer into a spool in the store's tmp/, then into new/.
// False when the session can go on no further.
bool Receiver::FetchOne(std::size_t k)
{
    const Listed& entry = listed_[wanted_[k]];
    if (entry.size.value_or(kSyncBeforeBytes) >= kSyncBeforeBytes && !SyncBatch())
        return false;
    s_.run.ShowStatus("受信中 " + std::to_string(k + 1) + " / " + std::to_string(wanted_.size()));
    if (!SendAhead(k + window_ - 1))
        return false;
    const std::uint64_t bound = std::min(RetrLimit(entry.size), RetrLimit(run_.options.maxMessageBytes));
    s_.run.Token().Allow(kDeadlinePerMessage
                             + std::chrono::seconds(entry.size.value_or(0) / kBytesPerDeadlineSecond));
    MessageSpool spool(store_.Staging());
    if (!spool.Ok()) {
        SyncBatch();
        Decide(entry, MessageFate::kFailed, {}, spool.CreateError());
        return false;
    }
    spool.OnProgress([this, k](std::uint64_t got, std::uint64_t expected) { ShowProgress(k, got, expected); });
    pop3::Result r = s_.conn.Receive(pop3::AnswerKind::kMultiLine, spool, {bound, pop3::kIdleTimeoutMs});
    if (r)
        r = pop3::CheckMark(s_.conn, pop3::SpecFor("RETR", pop3::AnswerKind::kMultiLine), s_.conn.LastStatusLine());
    if (r && !spool.Finish(false)) // the store fsyncs it with its batch
        r = pop3::Result::Fail(pop3::Failure::kTooLong);
    if (!r || spool.WriteFailed()) {
        if (r.failure == pop3::Failure::kCancelled || s_.run.Cancelled())
            return false;
        const std::string reason = spool.WriteFailed() ? std::string("Stream write error") : Reason(r);
        SyncBatch(); // the fates stay in the order of the list
        Decide(entry, MessageFate::kFailed, {}, reason);
        run_.again = !s_.conn.InStep();
        return s_.conn.InStep();
    }
    const std::optional<std::filesystem::path> path = store_.DeliverFileUnsynced(entry.uid, spool.File());
    if (!path) {
        const std::string error = store_.Error();
        SyncBatch();
        Decide(entry, MessageFate::kFailed, {}, error);
        return false; // a store that refuses one message refuses the next
    }
    if (unsynced_.empty())
        firstUnsynced_ = std::chrono::steady_clock::now();
    unsynced_.emplace_back(wanted_[k], path->string());
    if (unsynced_.size() >= kSyncBatch || std::chrono::steady_clock::now() - firstUnsynced_ >= kSyncInterval)
        return SyncBatch();
    return true;
}

void Receiver::Fetch()
{
    window_ = Window();
    if (!wanted_.empty())
        s_.run.ShowCount(0, wanted_.size());
    for (std::size_t k = 0; k < wanted_.size() && s_.conn.InStep(); ++k) {
        if (!FetchOne(k))
            break;
        s_.run.ShowCount(k + 1, wanted_.size()); // its answer is in, whatever became of it
        if (s_.run.StopRequested())
            break;
    }
    SyncBatch(); // whatever ended the loop: what is in new/ is counted once synced
}

// Whether the policy deletes `stored` from the server (its soundness aside).
bool PolicyDeletes(const ReceiveOptions& options, const StoredMessage& stored)
{
    switch (options.deletePolicy) {
    case DeletePolicy::kNever:
        return false;
    case DeletePolicy::kAfterReceiving:
        return !stored.inTrash;
    case DeletePolicy::kAfterDays: {
        struct stat st {};
        if (stored.inTrash || ::lstat(stored.path.c_str(), &st) != 0)
            return false;
        const std::time_t age = std::time(nullptr) - st.st_mtime;
        return age >= static_cast<std::time_t>(std::max(options.deleteAfterDays, 0)) * kSecondsPerDay;
    }
    case DeletePolicy::kWhenDeletedHere:
        return stored.inTrash;
    }
    return false;
}

// DELE for each listed message the policy deletes whose stored copy is sound
// now; counted once QUIT is answered +OK, which this body reads itself.
void Receiver::DeleteVerified()
{
    std::size_t sent = 0;
    for (const Listed& entry : listed_) {
        const std::optional<StoredMessage> stored = store_.Find(entry.uid);
        if (!stored || !PolicyDeletes(run_.options, *stored) || !store_.Verify(*stored) || s_.run.StopRequested())
            continue;
        s_.run.ShowStatus("DELE " + entry.number);
        std::string answer;
        const pop3::Result r = pop3::Command(s_.conn, "DELE " + entry.number, answer);
        if (!r && pop3::BreaksStep(r.failure))
            return; // QUIT is never said: the server deletes nothing
        sent += r ? 1 : 0;
    }
    run_.report.deleteSent = sent;
    if (sent == 0 || s_.run.Cancelled())
        return;
    s_.run.ShowStatus("QUIT");
    QuitSink quit;
    if (!s_.conn.SendCommand("QUIT"))
        return;
    (void)s_.conn.Receive(pop3::AnswerKind::kSingleLine, quit, pop3::LimitsFor("QUIT", pop3::AnswerKind::kSingleLine));
    if (quit.text.starts_with("+OK"))
        run_.report.deleted = sent;
    else
        s_.run.ShowError("QUIT", Severity::kNotice,
                         "サーバーは QUIT を受け付けませんでした。サーバーのメッセージは削除されていません（"
                             + std::to_string(sent) + " 件）");
}

BodyOutcome Receiver::Run()
{
    base::TextLines uidl;
    SizesByNumber sizes;
    if (!FetchListing(s_, true, uidl, sizes))
        return {};
    listed_ = ParseListing(uidl);
    SetSizes(listed_, sizes);
    run_.report.listed = listed_.size();
    Classify();
    Fetch();
    if (run_.options.deletePolicy != DeletePolicy::kNever && s_.conn.InStep() && !s_.run.StopRequested())
        DeleteVerified();
    return {!s_.run.StopRequested() && !run_.again && run_.report.Count(MessageFate::kFailed) == 0, std::nullopt};
}

BodyOutcome ReceiveBody(Session& s, RunState& run);

// One more session of the same run. Each session's frame decides the run's
// result when it ends, and a result is decided once: so the next session is
// opened from within the broken one's body (its connection is out of step and
// says nothing more), and the last session to end decides.
RunResult OpenSession(Run& run, RunState& state)
{
    ++state.sessions;
    state.again = false;
    return RunSession(run, [&state](Session& s) { return ReceiveBody(s, state); });
}

// One session's work in the account's store, which it holds (and locks)
// only meanwhile.
BodyOutcome ReceiveIntoStore(Session& s, RunState& run)
{
    const std::filesystem::path root = run.options.storeRoot.empty() ? DefaultStoreRoot() : run.options.storeRoot;
    MailStore store = MailStore::Open(root, s.account);
    // Another holder of the store may be about to let go (the window's list
    // reading it after a Cancel): a short, bounded wait before failing.
    const auto until = std::chrono::steady_clock::now() + kStoreBusyWait;
    while (!store.Ok() && store.Busy() && !s.run.StopRequested() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        store = MailStore::Open(root, s.account);
    }
    run.report.store = store.Path();
    if (!store.Ok()) {
        run.report.error = store.Error();
        s.run.ShowError("受信箱", Severity::kAbort, store.Error());
        return {};
    }
    return Receiver(s, store, run).Run();
}

BodyOutcome ReceiveBody(Session& s, RunState& run)
{
    const BodyOutcome outcome = ReceiveIntoStore(s, run);
    if (!run.again || run.sessions >= kMaxReceiveSessions || s.run.StopRequested())
        return outcome;
    OpenSession(s.run, run);
    return {false, std::nullopt}; // the next session has decided the result
}

} // namespace

std::size_t ReceiveReport::Count(MessageFate fate) const
{
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [fate](const ReceivedMessage& m) { return m.fate == fate; }));
}

RunResult Receive(Run& run, const ReceiveOptions& options, ReceiveReport& report, ReceiveObserver* observer)
{
    report = ReceiveReport{};
    RunState state{options, report, observer, {}, false, 0};
    return OpenSession(run, state);
}

} // namespace mail
