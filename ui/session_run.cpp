/*
 * Carries a mail session's calls from the run's thread to the window by two paths. Updates go
 * through Post into pending_, where a newer status or row replaces an older one, and wait there
 * for Draw. Questions go through Ask, which draws that backlog first and holds the run until the
 * window's thread has answered. mutex_ guards what both threads touch, and letGo_ closes both
 * paths: updates are dropped and questions yield their fallback.
 */
#include "ui/session_run.h"

#include "ui/gui_call.h"

namespace ui {

SessionRun::SessionRun(Kind kind, RunFields fields, mail::SessionUi& window, RunRows& rows, QObject* context,
                       std::function<void(SessionRun&)> onFinished)
    : kind_(kind)
    , fields_(std::move(fields))
    , window_(window)
    , rows_(rows)
    , context_(context)
    , onFinished_(std::move(onFinished))
    , caches_(window.HeaderCaches())
    , trace_(window.TraceFile())
{
}

std::thread SessionRun::Start(Body body, std::thread previous)
{
    // The closure's shared pointer keeps the run alive until its thread ends, so a shared_ptr must
    // already own the object when Start is called. The lambda is mutable because join changes the
    // captured thread.
    return std::thread([self = shared_from_this(), body = std::move(body), previous = std::move(previous)]() mutable {
        // A new run starts once the last one has ended: they share the
        // header caches and the trace. The last one's end is bounded.
        if (previous.joinable())
            previous.join();
        self->Run(body);
    });
}

void SessionRun::Run(const Body& body)
{
    const bool succeeded = body(*this, items_, control_);
    {
        // Stored before the closing call is queued, so Finished() is true and FinalResult()
        // settled by the time onFinished_ runs.
        const std::lock_guard lock(mutex_);
        finished_ = true;
        succeeded_ = succeeded;
    }
    QMetaObject::invokeMethod(
        context_.data(),
        [self = shared_from_this()] {
            // One last draw, so updates posted just before the end are on screen before
            // onFinished_ is told.
            self->Draw();
            bool letGo = false;
            {
                // The flag is copied out and the lock released before the callback, which may
                // itself call LetGo or FinalResult; mutex_ is not recursive.
                const std::lock_guard lock(self->mutex_);
                letGo = self->letGo_;
            }
            if (!letGo && self->onFinished_)
                self->onFinished_(*self);
        },
        Qt::QueuedConnection);
}

bool SessionRun::Finished() const
{
    const std::lock_guard lock(mutex_);
    return finished_;
}

int SessionRun::FinalResult() const
{
    // A code in the control wins over the body's bool: a body that returned true after an error
    // was reported still ends with that error's code.
    const int result = control_.Result();
    if (result != mail::kResultNone)
        return result;
    const std::lock_guard lock(mutex_);
    return succeeded_ ? mail::kResultOk : mail::kResultAbort;
}

void SessionRun::LetGo()
{
    const std::lock_guard lock(mutex_);
    letGo_ = true;
    pending_ = {};
}

// `change` runs with mutex_ held, so it must stay short and call nothing that locks again, such as
// Draw or Ask.
void SessionRun::Post(const std::function<void(Pending&)>& change)
{
    const std::lock_guard lock(mutex_);
    if (!letGo_)
        change(pending_);
}

void SessionRun::Draw()
{
    Pending drawn;
    {
        const std::lock_guard lock(mutex_);
        if (letGo_)
            return;
        // Takes the whole batch and leaves an empty one. The window is then called without the
        // lock, so the run can go on posting and a window call may re-enter this object.
        drawn = std::exchange(pending_, {});
    }
    // The list goes first because the row numbers in `changed` refer to it.
    if (drawn.rows)
        rows_.ReplaceRows(std::move(*drawn.rows));
    for (auto& [row, item] : drawn.changed)
        rows_.ReplaceRow(row, std::move(item));
    for (const std::string& notice : drawn.notices)
        window_.ServerNotice(notice);
    // Status before progress: ShowStatus discards older progress, so any progress still here came
    // after the status. Posting status A, progress 1, status B draws only B.
    if (drawn.status)
        window_.ShowStatus(*drawn.status);
    if (drawn.progress)
        window_.ShowProgress(*drawn.progress);
}

// Runs `question` on the window's thread once what the run has shown so far
// is drawn; `fallback` once the window has let go of the run or it is stopped.
template <class R>
R SessionRun::Ask(std::function<R(mail::SessionUi&)> question, R fallback)
{
    {
        const std::lock_guard lock(mutex_);
        if (letGo_)
            return fallback;
    }
    auto self = shared_from_this();
    std::function<R()> call = [self, question = std::move(question), fallback]() -> R {
        // Brings the window up to date before the question, so the person answers with the run's
        // latest rows and status in view.
        self->Draw();
        {
            // Checked again because the window may have let go while this call was waiting in its
            // queue.
            const std::lock_guard lock(self->mutex_);
            if (self->letGo_)
                return fallback;
        }
        // Asked without the lock, since an answer can take long and the window's thread needs
        // mutex_ for drawing meanwhile.
        return question(self->window_);
    };
    return CallOnWindow<R>(context_.data(), control_.Token(), std::move(call), std::move(fallback));
}

void SessionRun::ShowStatus(std::string_view text)
{
    Post([&](Pending& p) {
        p.status = std::string(text);
        p.progress.reset();
    });
}

void SessionRun::ShowProgress(std::string_view text)
{
    Post([&](Pending& p) { p.progress = std::string(text); });
}

void SessionRun::ShowError(std::string_view text, int resultCode, std::string_view reason)
{
    // The list update's reports set its result, shown as the dialog's; a
    // retrieval keeps its own. A cancelled run's reports are not shown.
    if (kind_ == Kind::kUpdate)
        control_.Report(resultCode);
    if (control_.Cancelled())
        return;
    Ask<bool>(
        [text = std::string(text), resultCode, reason = std::string(reason)](mail::SessionUi& w) {
            w.ShowError(text, resultCode, reason);
            return true;
        },
        false);
}

int SessionRun::ProtocolIndex()
{
    return Ask<int>([](mail::SessionUi& w) { return w.ProtocolIndex(); }, -1);
}

base::Secret SessionRun::PromptPassword(const mail::Account& account, std::string_view caption,
                                        std::string_view prompt)
{
    // The secret crosses threads inside a shared holder: never copied.
    auto holder = std::make_shared<std::optional<base::Secret>>();
    // std::function needs a copyable closure, so the answer travels through the pointer and Ask
    // itself carries only whether the question was put.
    const bool answered = Ask<bool>(
        [holder, account, caption = std::string(caption), prompt = std::string(prompt)](mail::SessionUi& w) {
            holder->emplace(w.PromptPassword(account, caption, prompt));
            return true;
        },
        false);
    if (!answered || !holder->has_value())
        return {};
    return std::move(**holder);
}

mail::Credential SessionRun::PromptCredential(const mail::Account& account, std::string_view caption,
                                              std::string_view prompt)
{
    // The secret crosses threads inside a shared holder: never copied.
    auto holder = std::make_shared<std::optional<mail::Credential>>();
    const bool answered = Ask<bool>(
        [holder, account, caption = std::string(caption), prompt = std::string(prompt)](mail::SessionUi& w) {
            holder->emplace(w.PromptCredential(account, caption, prompt));
            return true;
        },
        false);
    if (!answered || !holder->has_value())
        return {};
    return std::move(**holder);
}

void SessionRun::ServerNotice(std::string_view text)
{
    // Notices are appended, not replaced, so several between two draws all reach the window in
    // order.
    Post([&](Pending& p) { p.notices.emplace_back(text); });
}

void SessionRun::LoginFinished(const mail::Account& account, mail::LoginOutcome outcome)
{
    // Asked rather than posted, so the run goes on only after the window has handled the outcome.
    Ask<bool>(
        [account, outcome](mail::SessionUi& w) {
            w.LoginFinished(account, outcome);
            return true;
        },
        false);
}

void SessionRun::SetRowCount(int count)
{
    std::vector<std::shared_ptr<mail::TViewItem>> rows;
    // Clamped to the items that exist: with 200 items, -1 gives 0 rows and 500 gives 200.
    const std::size_t n = count < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), items_.size());
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        rows.push_back(std::make_shared<mail::TViewItem>(*items_[i]));
    Post([&](Pending& p) {
        p.rows = std::move(rows);
        // The fresh copies already hold earlier row changes, and an old row number could lie past
        // the end of a shorter list.
        p.changed.clear();
    });
}

void SessionRun::RowChanged(int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= items_.size())
        return;
    // A copy: the run goes on with its own item, the window reads this one.
    // The header's bytes are shared, not copied.
    auto item = std::make_shared<mail::TViewItem>(*items_[static_cast<std::size_t>(row)]);
    // Keyed by row, so a row changed three times between draws is replaced once, with its newest
    // copy.
    Post([&](Pending& p) { p.changed[row] = std::move(item); });
}

std::optional<std::string> SessionRun::AskSaveFileName(std::string_view proposedName)
{
    return Ask<std::optional<std::string>>(
        [name = std::string(proposedName)](mail::SessionUi& w) { return w.AskSaveFileName(name); }, std::nullopt);
}

bool SessionRun::AskYesNo(std::string_view text, std::string_view caption)
{
    // Without an answer the run gets false, the same as a No.
    return Ask<bool>([text = std::string(text), caption = std::string(caption)](
                         mail::SessionUi& w) { return w.AskYesNo(text, caption); },
                     false);
}

bool SessionRun::OpenFolderAndSelect(const std::string& path)
{
    return Ask<bool>([path](mail::SessionUi& w) { return w.OpenFolderAndSelect(path); }, false);
}

void SessionRun::ShowApplicationError(std::string_view text)
{
    Ask<bool>(
        [text = std::string(text)](mail::SessionUi& w) {
            w.ShowApplicationError(text);
            return true;
        },
        false);
}

} // namespace ui
