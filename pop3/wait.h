#pragma once
// Bounded waiting on the network. Every wait is one poll() on the socket and
// the run's wake-up descriptor, so a stop asked for by the person ends it at
// once. Besides the idle time-out (time without data), each wait has a total
// bound so that a server dripping single bytes cannot hold it forever, and
// the whole run has a deadline of its own.

#include <chrono>
#include <climits>
#include <cstddef>

#include "base/run_token.h"
#include "pop3/result.h"

namespace pop3 {

// What a waiting connection asks of the run that uses it. Nothing here runs
// an event loop: the run lives on a thread of its own.
class Interrupt {
public:
    virtual ~Interrupt() = default;
    // True once the run is to stop: every wait and every new step then ends
    // at once with kCancelled. Called from the run's thread.
    virtual bool StopRequested() = 0;
    // Readable once the run is stopped (-1: none; waits then look at
    // StopRequested() every few tens of milliseconds).
    virtual int WakeFd() { return -1; }
    // Milliseconds left of the run's deadline; kNoDeadline for none.
    virtual long long DeadlineMsLeft() { return kNoDeadline; }

    static constexpr long long kNoDeadline = LLONG_MAX;
};

// The Interrupt of a run that owns a base::RunToken.
class TokenInterrupt final : public Interrupt {
public:
    explicit TokenInterrupt(base::RunToken& token) : token_(token) {}
    bool StopRequested() override { return token_.Stopped(); }
    int WakeFd() override { return token_.WakeFd(); }
    long long DeadlineMsLeft() override { return token_.MsLeft(); }

private:
    base::RunToken& token_;
};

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
    // Waits until `events` on `fd`, a stop, or the nearest bound. True when
    // poll() saw the socket ready, hung up or in error; false otherwise, with
    // Failed() telling whether the wait is over.
    bool Wait(int fd, short events);
    // Data arrived: the idle time-out starts again and the total bound grows.
    void Touch(std::size_t bytes);
    // kNone while the wait may go on; else kCancelled, kTimedOut, kTooSlow or
    // kOverDeadline.
    Failure Failed();

private:
    using Clock = std::chrono::steady_clock;
    long long MsSince(Clock::time_point t) const;

    Interrupt* interrupt_;
    int idleMs_;
    Clock::time_point start_;
    Clock::time_point lastData_;
    long long totalMs_ = kTotalBoundMs;
};

} // namespace detail
} // namespace pop3
