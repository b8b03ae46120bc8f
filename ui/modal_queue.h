#pragma once
// The window's boxes and questions, one at a time in the order they come: a
// box a run posts while another is open waits until the person has closed
// the first. Each step opens its box without waiting and says when it is
// done; nothing here runs a nested event loop.

#include <QObject>
#include <deque>
#include <functional>

namespace ui {

class ModalQueue final : public QObject {
    Q_OBJECT

public:
    // Opens something modal and calls `done` once it has closed.
    using Step = std::function<void(std::function<void()> done)>;

    explicit ModalQueue(QObject* parent = nullptr) : QObject(parent) {}

    // Runs `step` now when nothing is open, else after what is queued.
    void Push(Step step);
    // True while a step is open or waiting.
    bool Busy() const { return open_ || !waiting_.empty(); }

signals:
    // Nothing is open or waiting any more.
    void idle();

private:
    void Next();

    std::deque<Step> waiting_;
    bool open_ = false;
    unsigned serial_ = 0; // the open step's; a late second `done` is ignored
};

} // namespace ui
