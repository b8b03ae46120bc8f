/*
 * Polls for the active modal widget with timers on the test's thread, so dialogs are answered from
 * inside their own event loops. The one-shot helpers return at once and clean up after firing,
 * whereas ModalRecorder keeps polling until it is destroyed.
 */
#include "modal_helpers.h"

#include <QApplication>
#include <QThread>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace uitest {

namespace {
constexpr int kPollMs = 10;
}

void AnswerNextModalOf(const std::function<bool(QWidget*)>& isWanted,
                       const std::function<void(QWidget*)>& act, int timeoutMs)
{
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    // Copies both functions, as the caller's arguments are gone when the timer fires.
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool found = modal && modal->isVisible() && isWanted(modal);
        if (!found && !clock->hasExpired(timeoutMs))
            return;
        // Stopped before `act`, which may run an event loop of its own; another tick there would
        // use the deleted clock. The timer is deleted later because its own signal is still being
        // delivered.
        timer->stop();
        timer->deleteLater();
        delete clock;
        if (found)
            act(modal);
        else
            ADD_FAILURE() << "the expected modal dialog did not appear";
    });
    timer->start(kPollMs);
}

void AnswerNextBox(BoxSeen& seen, QMessageBox::StandardButton button)
{
    // `seen` is held by reference and must outlive the box.
    AnswerNextModal<QMessageBox>([&seen, button](QMessageBox& box) {
        seen.shown = true;
        seen.title = box.windowTitle();
        seen.text = box.text();
        seen.icon = box.icon();
        seen.buttons = box.standardButtons();
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            seen.labelFormat = label->textFormat();
            seen.labelText = label->text();
        }
        if (QAbstractButton* b = box.button(button))
            b->click();
        else
            box.reject();
    });
}

ModalRecorder::ModalRecorder(QWidget* allowed)
    : timer_(new QTimer)
    , seen_(new QStringList)
{
    QStringList* seen = seen_;
    QObject::connect(timer_, &QTimer::timeout, timer_, [seen, allowed] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // The allowed dialog is left open, but boxes above it are still closed.
        if (!dialog || dialog == allowed || !dialog->isVisible())
            return;
        auto* box = qobject_cast<QMessageBox*>(dialog);
        seen->append(QString::fromLatin1(dialog->metaObject()->className()) + QStringLiteral(": ")
                     + (box ? box->text() : dialog->windowTitle()));
        dialog->reject();
    });
    timer_->start(kPollMs);
}

ModalRecorder::~ModalRecorder()
{
    // The timer goes first, because its handler writes to the list.
    delete timer_;
    delete seen_;
}

void OnWindow(const std::function<void()>& fn)
{
    // A blocking queued call to one's own thread would deadlock.
    if (QThread::currentThread() == qApp->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}

} // namespace uitest
