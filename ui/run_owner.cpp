#include "ui/run_owner.h"

#include <QTimer>
#include <mutex>
#include <vector>

#include "ui/cancel_dlg.h"
#include "ui/modal_queue.h"
#include "ui/utf8.h"

namespace ui {

namespace {

// A run's statuses and rows are drawn at most this often: the window's work
// follows the screen, not the number of headers.
constexpr int kDrawIntervalMs = 30;
// A retrieval shows the progress dialog once it has run this long.
constexpr int kRetrievalDialogDelayMs = 1000;

// Two statuses in a row: only the second is ever seen. A receive's count and
// a byte count are drawn in different places, so neither replaces the other.
bool Replaces(const mail::RunEvent& last, const mail::RunEvent& next)
{
    const auto* lastProgress = std::get_if<mail::ProgressEvent>(&last);
    const auto* nextProgress = std::get_if<mail::ProgressEvent>(&next);
    if (lastProgress != nullptr && nextProgress != nullptr)
        return lastProgress->count.has_value() == nextProgress->count.has_value();
    return std::holds_alternative<mail::StatusEvent>(last) && last.index() == next.index();
}

} // namespace

// What the run's thread and the window share: the events not drawn yet and
// the way to the window's questions. Kept alive by both.
class RunOwner::Channel final : public mail::RunEvents,
                                public mail::RunQuestions,
                                public std::enable_shared_from_this<Channel> {
public:
    explicit Channel(RunOwner* owner) : owner_(owner) {}

    std::unique_ptr<mail::Run> run;

    void Post(mail::RunEvent event) override
    {
        const std::lock_guard lock(mutex_);
        if (letGo_)
            return;
        if (!pending_.empty() && Replaces(pending_.back(), event))
            pending_.back() = std::move(event);
        else
            pending_.push_back(std::move(event));
    }
    std::vector<mail::RunEvent> Take()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(pending_, {});
    }
    void LetGo()
    {
        const std::lock_guard lock(mutex_);
        letGo_ = true;
        pending_.clear();
    }
    bool LetGone() const
    {
        const std::lock_guard lock(mutex_);
        return letGo_;
    }

    mail::Credential AskCredential(const mail::Account& account, std::string_view caption,
                                   std::string_view prompt) override
    {
        return Ask<mail::Credential>(
            [account, caption = FromUtf8(caption), prompt = FromUtf8(prompt)](RunWindow& w, Reply<mail::Credential> r) {
                w.AskCredential(account, caption, prompt, std::move(r));
            });
    }
    std::optional<std::string> AskSaveName(std::string_view proposedName) override
    {
        return Ask<std::optional<std::string>>(
            [name = FromUtf8(proposedName)](RunWindow& w, Reply<std::optional<std::string>> r) {
                w.AskSaveName(name, std::move(r));
            });
    }
    bool AskYesNo(std::string_view text, std::string_view caption) override
    {
        return Ask<bool>([text = FromUtf8(text), caption = FromUtf8(caption)](RunWindow& w, Reply<bool> r) {
            w.AskYesNo(text, caption, std::move(r));
        });
    }
    // These two ask the window, not the person: no box, and the dialog stays.
    bool OpenFolder(const std::string& path) override
    {
        return Ask<bool>([path](RunWindow& w, Reply<bool> r) { r(w.OpenFolder(path)); }, false);
    }
    mail::LoginMode CurrentLoginMode() override
    {
        return Ask<mail::LoginMode>([](RunWindow& w, Reply<mail::LoginMode> r) { r(w.CurrentLoginMode()); }, false);
    }

private:
    // Asked on the window's thread once what the run has shown so far is
    // drawn; the "no" answer (R{}) once the window has let go of the run.
    template <class R>
    R Ask(std::function<void(RunWindow&, Reply<R>)> ask, bool asksPerson = true)
    {
        if (LetGone() || owner_.isNull())
            return R{};
        auto self = shared_from_this();
        return AskOnWindow<R>(
            owner_.data(), run->Token(),
            [self, ask = std::move(ask), asksPerson](Reply<R> reply) {
                RunOwner* owner = self->owner_.data();
                if (owner == nullptr || self->LetGone())
                    return reply(R{});
                owner->Draw();
                if (asksPerson)
                    owner->AskWindow<R>(ask, std::move(reply), [self] { return !self->LetGone(); });
                else
                    ask(owner->window_, std::move(reply));
            },
            R{});
    }

    QPointer<RunOwner> owner_;
    mutable std::mutex mutex_;
    std::vector<mail::RunEvent> pending_; // guarded
    bool letGo_ = false;                  // guarded
};

RunOwner::RunOwner(RunWindow& window, TCancelDlg& dialog, ModalQueue& boxes, QObject* parent)
    : QObject(parent)
    , window_(window)
    , dialog_(dialog)
    , boxes_(boxes)
    , drawTimer_(new QTimer(this))
    , delayTimer_(new QTimer(this))
{
    drawTimer_->setInterval(kDrawIntervalMs);
    connect(drawTimer_, &QTimer::timeout, this, &RunOwner::Draw);
    delayTimer_->setSingleShot(true);
    delayTimer_->setInterval(kRetrievalDialogDelayMs);
    connect(delayTimer_, &QTimer::timeout, this, [this] {
        delayPassed_ = true;
        UpdateDialog();
    });
    // A retrieval's box hides the dialog; its delay starts again after it.
    connect(&boxes_, &ModalQueue::idle, this, [this] {
        if (current_ != nullptr && kind_ == RunKind::kRetrieval && questionsOpen_ == 0) {
            delayPassed_ = false;
            delayTimer_->start();
        }
        UpdateDialog();
    });
}

RunOwner::~RunOwner()
{
    // A run still going ends at once; its thread's end is bounded (a goodbye
    // of at most a second, the header cache written).
    if (current_ != nullptr) {
        current_->run->Cancel();
        current_->LetGo();
        current_.reset();
    }
    if (last_.joinable())
        last_.join();
}

void RunOwner::Start(RunKind kind, mail::RunInputs inputs, Body body)
{
    auto channel = std::make_shared<Channel>(this);
    channel->run = std::make_unique<mail::Run>(std::move(inputs), *channel, *channel);
    current_ = channel;
    kind_ = kind;
    questionsOpen_ = 0;
    delayPassed_ = kind == RunKind::kUpdate;
    dialog_.SetCancelHandler([this] { Cancel(); });
    last_ = std::thread([channel, body = std::move(body), previous = std::move(last_), owner = QPointer(this)]() mutable {
        if (previous.joinable())
            previous.join();
        const mail::RunResult result = body(*channel->run);
        QMetaObject::invokeMethod(
            owner.data(), [owner, channel, result] {
                if (owner)
                    owner->Finished(channel, result);
            },
            Qt::QueuedConnection);
    });
    drawTimer_->start();
    if (kind == RunKind::kRetrieval)
        delayTimer_->start();
    UpdateDialog();
}

void RunOwner::Cancel()
{
    if (current_ == nullptr)
        return;
    current_->run->Cancel();
    Draw();
    current_->LetGo();
    End(mail::RunResult::kCancelled);
}

void RunOwner::Draw()
{
    if (current_ == nullptr)
        return;
    // Kept: drawing an event may end the run for the window.
    const std::shared_ptr<Channel> channel = current_;
    for (mail::RunEvent& event : channel->Take()) {
        if (channel->LetGone())
            return;
        window_.DrawEvent(event);
    }
}

void RunOwner::Finished(const std::shared_ptr<Channel>& channel, mail::RunResult result)
{
    if (channel != current_)
        return;
    Draw();
    End(result);
}

void RunOwner::End(mail::RunResult result)
{
    drawTimer_->stop();
    delayTimer_->stop();
    current_.reset();
    dialog_.SetCancelHandler({});
    UpdateDialog();
    window_.RunEnded(kind_, result);
}

void RunOwner::UpdateDialog()
{
    const bool boxHides = kind_ == RunKind::kRetrieval && boxes_.Busy();
    const bool wanted = current_ != nullptr && delayPassed_ && questionsOpen_ == 0 && !boxHides;
    if (wanted && !dialog_.isVisible())
        dialog_.ShowWithoutWaiting();
    else if (!wanted && dialog_.isVisible())
        dialog_.hide();
}

void RunOwner::QuestionOpened()
{
    ++questionsOpen_;
    delayTimer_->stop();
    UpdateDialog();
}

void RunOwner::QuestionAnswered()
{
    if (questionsOpen_ > 0)
        --questionsOpen_;
    // The dialog's delay starts again after the answer.
    if (current_ != nullptr && questionsOpen_ == 0 && kind_ == RunKind::kRetrieval) {
        delayPassed_ = false;
        delayTimer_->start();
    }
    UpdateDialog();
}

template <class R>
void RunOwner::AskWindow(std::function<void(RunWindow&, Reply<R>)> ask, Reply<R> reply,
                         std::function<bool()> stillAsked)
{
    QuestionOpened();
    // Behind the boxes already open: one thing asks the person at a time.
    boxes_.Push([this, ask = std::move(ask), reply = std::move(reply),
                 stillAsked = std::move(stillAsked)](std::function<void()> done) {
        // A run let go of while its question waited behind a box is not
        // asked for any more: nobody waits for the answer.
        if (!stillAsked()) {
            reply(R{});
            QuestionAnswered();
            return done();
        }
        ask(window_, [this, reply, done, answered = std::make_shared<bool>(false)](R value) {
            if (std::exchange(*answered, true))
                return;
            reply(std::move(value));
            QuestionAnswered();
            done();
        });
    });
}

} // namespace ui
