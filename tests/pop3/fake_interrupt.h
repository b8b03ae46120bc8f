#pragma once
// An Interrupt for tests: remembers when it was pumped and asks for a stop
// when told to, at once or at a later pump.

#include <chrono>
#include <limits>
#include <vector>

#include "pop3/wait.h"

namespace pop3test {

class FakeInterrupt final : public pop3::Interrupt {
public:
    using Clock = std::chrono::steady_clock;

    void Pump() override
    {
        pumps.push_back(Clock::now());
        if (pumps.size() >= stopAt_) {
            stop_ = true;
        }
    }
    bool StopRequested() override { return stop_; }

    void RequestStop() { stop_ = true; }
    // Asks for the stop at the `n`-th pump from now.
    void RequestStopAtPump(std::size_t n) { stopAt_ = pumps.size() + n; }

    std::vector<Clock::time_point> pumps;

private:
    std::size_t stopAt_ = std::numeric_limits<std::size_t>::max();
    bool stop_ = false;
};

} // namespace pop3test
