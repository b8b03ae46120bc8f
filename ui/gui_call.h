#pragma once
// Questions from a run's thread to the window's thread: asked there, answered
// later from the window's callbacks, while the run's thread waits for the
// answer in poll() beside the run's stop, so a stopped run never waits on
// the window.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/run_token.h"

namespace ui {

namespace detail {
// A one-shot wake-up: Set() from any thread, WaitFor() on another.
class Signal {
public:
    Signal();
    ~Signal();
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void Set();
    // Waits until Set() or until `token` is stopped; true when Set().
    bool WaitFor(const base::RunToken& token) const;

private:
    int fd_ = -1;
};
} // namespace detail

// A question's answer, given once on the window's thread (later calls and
// calls after the run has stopped waiting are dropped).
template <class R>
using Reply = std::function<void(R)>;

// Runs `ask` on `context`'s thread (the window's) with a reply, and waits in
// poll() until the reply is given, the run is stopped or the window is gone
// (`fallback` then). `ask` returns at once: the window answers from its own
// callbacks, never from a nested event loop. The time spent waiting does not
// count against the run's deadline.
template <class R>
R AskOnWindow(QObject* context, base::RunToken& token, std::function<void(Reply<R>)> ask, R fallback)
{
    struct Shared {
        std::mutex mutex;
        std::optional<R> value;
        detail::Signal done;
    };
    if (token.Stopped())
        return fallback;
    auto shared = std::make_shared<Shared>();
    Reply<R> reply = [shared](R value) {
        {
            const std::lock_guard lock(shared->mutex);
            if (shared->value)
                return;
            shared->value.emplace(std::move(value));
        }
        shared->done.Set();
    };
    const bool posted = QMetaObject::invokeMethod(
        context, [ask = std::move(ask), reply = std::move(reply)]() { ask(reply); }, Qt::QueuedConnection);
    if (!posted)
        return fallback;
    const base::PausedDeadline paused(&token);
    if (!shared->done.WaitFor(token))
        return fallback;
    const std::lock_guard lock(shared->mutex);
    return std::move(*shared->value);
}

} // namespace ui
