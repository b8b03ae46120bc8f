/*
 * Turns a run's reports into events for RunEvents and keeps its result and its count of header
 * bytes. Transport reports enter through ShowStep and ShowFailure, get their words from messages.h
 * and go on through ShowStatus and ShowError. Errors and Cancel settle the result through Decide,
 * where the first one wins.
 */
#include "mail/run.h"

#include "mail/messages.h"

namespace mail {

std::optional<LoginMode> LoginModeOf(int index)
{
    switch (index) {
    case 0:
        return LoginMode::kApop;
    case 1:
        return LoginMode::kTlsUserPass;
    case 2:
        return LoginMode::kTlsApop;
    default:
        return std::nullopt;
    }
}

// interrupt_ is built from token_, so token_ must stay declared before it.
Run::Run(RunInputs inputs, RunEvents& events, RunQuestions& questions)
    : inputs_(std::move(inputs)), events_(events), questions_(questions), token_(kRunBaseDeadline), interrupt_(token_)
{
}

void Run::ShowStatus(std::string_view text) { events_.Post(StatusEvent{std::string(text)}); }

void Run::ShowProgress(std::string_view text) { events_.Post(ProgressEvent{std::string(text), std::nullopt}); }

void Run::ShowCount(std::size_t done, std::size_t total)
{
    events_.Post(ProgressEvent{std::string(), ProgressCount{done, total}});
}

// The result is decided even when nothing is posted. Severity::kCancel sets the result but does
// not stop the token, which is what Cancelled reads, so its text is still shown.
void Run::ShowError(std::string_view text, Severity severity, std::string_view reason)
{
    if (severity == Severity::kAbort)
        Decide(RunResult::kFailed);
    else if (severity == Severity::kCancel)
        Decide(RunResult::kCancelled);
    // After the person's Cancel nobody is there to read it.
    if (Cancelled())
        return;
    events_.Post(FailureEvent{severity, std::string(text), std::string(reason)});
}

void Run::ShowApplicationError(std::string_view text)
{
    Decide(RunResult::kFailed);
    if (!Cancelled())
        events_.Post(ApplicationErrorEvent{std::string(text)});
}

void Run::ServerNotice(std::string_view text, std::chrono::seconds loginDelay)
{
    events_.Post(NoticeEvent{std::string(text), loginDelay});
}

void Run::LoginFinished(const Account& account, LoginOutcome outcome) { events_.Post(LoginEvent{account, outcome}); }

void Run::ShowMessage(std::shared_ptr<ShownMessage> message) { events_.Post(MessageEvent{std::move(message)}); }

void Run::ShowRows(const ListedMessages& items)
{
    RowsEvent event;
    event.rows.reserve(items.size());
    // A row with its header is the run's own item, never written again; one
    // still waiting for it is a copy, since the run fills its own in later.
    for (const auto& item : items)
        event.rows.push_back(item->header.Empty() ? std::make_shared<ListedMessage>(*item) : item);
    events_.Post(std::move(event));
}

void Run::ShowRow(std::size_t row, std::shared_ptr<ListedMessage> item)
{
    events_.Post(RowEvent{row, std::move(item)});
}

void Run::ShowStep(pop3::Step step, std::string_view detail) { ShowStatus(StepText(step, detail)); }

void Run::ShowFailure(const pop3::Result& failed, bool fatal)
{
    ShowError(FailureLabel(failed), fatal ? Severity::kAbort : Severity::kNotice, Reason(failed));
}

// Decides before stopping the token: a wait that ends early makes the run's thread report a
// failure, which could otherwise settle the result as kFailed first.
void Run::Cancel()
{
    Decide(RunResult::kCancelled);
    token_.Stop();
}

void Run::Decide(RunResult result)
{
    RunResult running = RunResult::kRunning;
    // Swaps only while the result is still kRunning; a failed exchange means another thread or an
    // earlier report decided, and is ignored.
    result_.compare_exchange_strong(running, result);
}

bool Run::TakeHeaderBytes(std::uint64_t bytes)
{
    // Comparing with what is left avoids an overflowing sum and keeps headerBytes_ within the
    // budget, so HeaderBytesLeft cannot wrap. With 70 of 100 taken, 30 fits; 31 is refused and the
    // count stays 70.
    if (bytes > HeaderBytesLeft())
        return false;
    headerBytes_ += bytes;
    return true;
}

bool Run::TakeRowBytes(const ListedMessage& item) { return TakeHeaderBytes(item.HeldBytes()); }

} // namespace mail
