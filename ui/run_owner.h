#pragma once
// The window's side of its mail runs. One RunOwner starts each run on a
// thread of its own, draws what the run posts at most every 30 ms, asks the
// window the run's questions (each answered later from the window's own
// callbacks), and shows the progress dialog: at once for a list update,
// after a second for a retrieval, and never while a question is open. One
// run is shown at a time; the window's thread never waits for one.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "mail/run.h"
#include "ui/gui_call.h"

class QTimer;
class TCancelDlg;

namespace ui {

class ModalQueue;

enum class RunKind { kUpdate, kRetrieval };

// What the window does for a run, on the window's thread.
class RunWindow {
public:
    virtual ~RunWindow() = default;
    // One event the run posted, in order.
    virtual void DrawEvent(mail::RunEvent& event) = 0;
    // The run's questions: open what asks and answer through `reply` once
    // the person has answered.
    virtual void AskCredential(const mail::Account& account, const QString& caption, const QString& prompt,
                               Reply<mail::Credential> reply) = 0;
    virtual void AskSaveName(const QString& proposedName, Reply<std::optional<std::string>> reply) = 0;
    virtual void AskYesNo(const QString& text, const QString& caption, Reply<bool> reply) = 0;
    virtual bool OpenFolder(const std::string& path) = 0;
    virtual mail::LoginMode CurrentLoginMode() = 0;
    // The run shown has ended with `result` (a Cancel ends it at once for
    // the window; its thread then ends unseen).
    virtual void RunEnded(RunKind kind, mail::RunResult result) = 0;
};

class RunOwner final : public QObject {
    Q_OBJECT

public:
    using Body = std::function<mail::RunResult(mail::Run&)>;

    // `boxes` is where questions queue behind the window's boxes.
    RunOwner(RunWindow& window, TCancelDlg& dialog, ModalQueue& boxes, QObject* parent = nullptr);
    ~RunOwner() override;

    // Starts `body` on a thread of its own once the last run's thread has
    // ended (they share the header caches and the trace; its end is bounded).
    void Start(RunKind kind, mail::RunInputs inputs, Body body);
    bool Running() const { return current_ != nullptr; }
    // The person's Cancel: the run stops at once and the window lets go of it.
    void Cancel();

private:
    class Channel;
    friend class Channel;

    void Draw();
    void Finished(const std::shared_ptr<Channel>& channel, mail::RunResult result);
    void End(mail::RunResult result);
    // The dialog is shown exactly when a run is on, its delay has passed and
    // nothing asks the person anything.
    void UpdateDialog();
    void QuestionOpened();
    void QuestionAnswered();
    template <class R>
    void AskWindow(std::function<void(RunWindow&, Reply<R>)> ask, Reply<R> reply, std::function<bool()> stillAsked);

    RunWindow& window_;
    TCancelDlg& dialog_;
    ModalQueue& boxes_;
    QTimer* drawTimer_;
    QTimer* delayTimer_;
    std::shared_ptr<Channel> current_;
    RunKind kind_ = RunKind::kUpdate;
    bool delayPassed_ = false;
    int questionsOpen_ = 0;
    std::thread last_;
};

} // namespace ui
