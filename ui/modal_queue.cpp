#include "ui/modal_queue.h"

namespace ui {

void ModalQueue::Push(Step step)
{
    waiting_.push_back(std::move(step));
    if (!open_)
        Next();
}

void ModalQueue::Next()
{
    if (waiting_.empty()) {
        open_ = false;
        emit idle();
        return;
    }
    open_ = true;
    Step step = std::move(waiting_.front());
    waiting_.pop_front();
    const unsigned serial = ++serial_;
    step([this, serial] {
        if (serial != serial_ || !open_)
            return;
        // Not from inside the closing box's own signal: the next one opens
        // once that box has finished closing.
        QMetaObject::invokeMethod(this, &ModalQueue::Next, Qt::QueuedConnection);
    });
}

} // namespace ui
