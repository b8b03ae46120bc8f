#pragma once
// Bounded waiting on the network. Every wait is a poll() of at most 100 ms,
// so that the window can handle its events in between and a stop asked for
// by the user ends the wait at once. Besides the idle time-out (time without
// data), each wait has a total bound so that a server dripping single bytes
// cannot hold it forever.

#include <chrono>
#include <cstddef>

#include "pop3/result.h"

namespace pop3 {

// What a waiting connection asks of the run that uses it.
class Interrupt {
public:
    virtual ~Interrupt() = default;
    // Runs pending UI events once, without waiting.
    virtual void Pump() = 0;
    // True once the run is to stop: every wait and every new step then ends
    // at once with kCancelled.
    virtual bool StopRequested() = 0;
};

inline constexpr int kPumpIntervalMs = 100;
// The total bound of a status line or a handshake; long answers get as much
// again for every kMinBytesPerSecond bytes that arrive.
inline constexpr int kTotalBoundMs = 60'000;
inline constexpr std::size_t kMinBytesPerSecond = 1024;

namespace detail {

// Waits on one socket for one step. `idleMs` counts from the last data (or
// the start); the total bound from the start, stretched by the data.
class Waiter {
public:
    Waiter(Interrupt* interrupt, int idleMs);
    // Waits up to one slice for `events` on `fd`. True when poll() saw the
    // descriptor ready, hung up or in error; false otherwise, with Failed()
    // telling whether the wait is over.
    bool Wait(int fd, short events);
    // Data arrived: the idle time-out starts again and the total bound grows.
    void Touch(std::size_t bytes);
    // kNone while the wait may go on; else kTimedOut, kTooSlow or kCancelled.
    Failure Failed();

private:
    using Clock = std::chrono::steady_clock;
    long long MsSince(Clock::time_point t) const;

    Interrupt* interrupt_;
    int idleMs_;
    Clock::time_point start_;
    Clock::time_point lastData_;
    Clock::time_point lastPump_;
    long long totalMs_ = kTotalBoundMs;
};

} // namespace detail
} // namespace pop3
