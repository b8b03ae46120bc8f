#pragma once
// An Interrupt for tests: a stop asked for at once or from another thread a
// while later, as the window asks for it, and an optional run deadline.

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "base/run_token.h"
#include "pop3/wait.h"

namespace pop3test {

class FakeInterrupt final : public pop3::Interrupt {
public:
    using Clock = std::chrono::steady_clock;

    ~FakeInterrupt() override
    {
        if (stopper_.joinable())
            stopper_.join();
    }

    bool StopRequested() override { return token_.Stopped(); }
    int WakeFd() override { return token_.WakeFd(); }
    long long DeadlineMsLeft() override
    {
        if (!deadline_)
            return kNoDeadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
        return left < 0 ? 0 : left;
    }

    void RequestStop()
    {
        stoppedAt_ = Clock::now().time_since_epoch().count();
        token_.Stop();
    }
    // Asks for the stop from another thread, `after` from now.
    void RequestStopAfter(std::chrono::milliseconds after)
    {
        stopper_ = std::thread([this, after] {
            std::this_thread::sleep_for(after);
            RequestStop();
        });
    }
    // The run's deadline, `in` from now.
    void SetDeadline(std::chrono::milliseconds in) { deadline_ = Clock::now() + in; }

    // When the stop was asked for; read it after the wait.
    std::optional<Clock::time_point> StoppedAt() const
    {
        const auto at = stoppedAt_.load();
        if (at == 0)
            return std::nullopt;
        return Clock::time_point(Clock::duration(at));
    }

private:
    base::RunToken token_;
    std::thread stopper_;
    std::atomic<Clock::rep> stoppedAt_{0};
    std::optional<Clock::time_point> deadline_;
};

} // namespace pop3test
