#pragma once
// Calls from a run's thread into the window's thread. Short updates are
// posted and not waited for; a question for the person (a prompt, a box) is
// run on the window's thread while the run's thread waits for the answer in
// poll(), beside the run's stop, so a stopped run never waits on the window.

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

// Runs `fn` on `context`'s thread (the window's) and waits for its value;
// `fallback` when the run is stopped first or the window is gone. The time
// spent waiting does not count against the run's deadline.
template <class R>
R CallOnWindow(QObject* context, base::RunToken& token, std::function<R()> fn, R fallback)
{
    struct Shared {
        std::mutex mutex;
        std::optional<R> value;
        detail::Signal done;
    };
    if (token.Stopped())
        return fallback;
    auto shared = std::make_shared<Shared>();
    const bool posted = QMetaObject::invokeMethod(
        context,
        [shared, fn = std::move(fn)]() {
            R value = fn();
            {
                const std::lock_guard lock(shared->mutex);
                shared->value.emplace(std::move(value));
            }
            shared->done.Set();
        },
        Qt::QueuedConnection);
    if (!posted)
        return fallback;
    const base::PausedDeadline paused(&token);
    if (!shared->done.WaitFor(token))
        return fallback;
    const std::lock_guard lock(shared->mutex);
    return std::move(*shared->value);
}

} // namespace ui
