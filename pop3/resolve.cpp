#include "pop3/resolve.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pop3/exchange.h"
#include "pop3/feedback.h"

namespace pop3::detail {

namespace {

// What the resolver thread and the waiting caller share. The last of the two
// to let go frees it, so a wait given up on leaves nothing dangling.
struct Lookup {
    std::mutex mutex;
    addrinfo* list = nullptr;
    int status = EAI_AGAIN;
    int done = -1; // eventfd, readable once the thread has finished
    ~Lookup()
    {
        if (list != nullptr)
            freeaddrinfo(list);
        if (done >= 0)
            ::close(done);
    }
};

void RunLookup(std::shared_ptr<Lookup> lookup, std::string host, std::string service)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    const std::lock_guard lock(lookup->mutex);
    lookup->list = list;
    lookup->status = status;
    const std::uint64_t one = 1;
    (void)::write(lookup->done, &one, sizeof one);
}

// RFC 8305's connection attempt delay: how long an address has to connect
// before the next one is started beside it.
constexpr int kAttemptDelayMs = 250;
// The longest single poll(), so that a stop is seen at once.
constexpr int kSliceMs = 100;

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool Stopped(Interrupt* interrupt) { return interrupt != nullptr && interrupt->StopRequested(); }

// The order to try the addresses in: IPv6 first, then the families in turns,
// each in the resolver's order (RFC 8305 4), so that a family that is broken
// on the user's network costs one attempt delay, not the whole bound.
std::vector<const addrinfo*> Interleaved(const addrinfo* list)
{
    std::vector<const addrinfo*> v6;
    std::vector<const addrinfo*> other;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
        (a->ai_family == AF_INET6 ? v6 : other).push_back(a);
    std::vector<const addrinfo*> order;
    for (std::size_t i = 0; i < std::max(v6.size(), other.size()); ++i) {
        if (i < v6.size())
            order.push_back(v6[i]);
        if (i < other.size())
            order.push_back(other[i]);
    }
    return order;
}

// The address in numbers ("192.0.2.1", "2001:db8::1"), for the reason.
std::string AddressText(const addrinfo& a)
{
    char text[NI_MAXHOST] = "?";
    (void)getnameinfo(a.ai_addr, a.ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    return text;
}

// The pending error of a socket whose connect has finished; 0 if connected.
int ConnectError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

// The connect attempts of one host, several under way at once. The first
// socket to connect is the winner; the destructor closes every other one.
class Race {
public:
    Race(Feedback& ui, Step step, std::vector<const addrinfo*> order)
        : ui_(ui), step_(step), order_(std::move(order))
    {
    }
    ~Race();
    Race(const Race&) = delete;
    Race& operator=(const Race&) = delete;

    bool CanStart() const { return next_ < order_.size(); }
    bool Pending() const { return !pending_.empty(); }
    int Winner() const { return winner_; }
    // Starts the next address: it connects, fails or stays pending.
    void StartNext();
    // Waits up to `ms` for pending attempts to finish; true when one failed.
    // Waits up to `ms` for a pending attempt to finish, or for `wakeFd` (the
    // run's stop; -1 for none). True when one failed.
    bool Await(int ms, int wakeFd);
    // Gives up on the pending attempts, noting them as timed out.
    void TimeOut();
    // The socket that connected, no longer closed by the race.
    int TakeWinner() { return std::exchange(winner_, -1); }
    // kSocket when no address gave a socket, else kConnect; either way with
    // the failure of every address tried, in the order they were tried.
    Result Failed() const;

private:
    struct Attempt {
        int fd;
        std::size_t index; // in order_
    };
    void Note(std::size_t index, int error);
    void Finish(const Attempt& attempt);

    Feedback& ui_;
    Step step_;
    std::vector<const addrinfo*> order_;
    std::size_t next_ = 0;
    std::vector<Attempt> pending_;
    int winner_ = -1;
    bool madeSocket_ = false;
    std::size_t failures_ = 0;
    std::vector<std::string> reasons_ = std::vector<std::string>(order_.size()); // by index
};

Race::~Race()
{
    for (const Attempt& a : pending_)
        ::close(a.fd);
    if (winner_ >= 0)
        ::close(winner_);
}

void Race::StartNext()
{
    const std::size_t index = next_++;
    const addrinfo& a = *order_[index];
    const int fd = socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0)
        return Note(index, errno);
    if (!std::exchange(madeSocket_, true))
        ui_.ShowStep(step_, {});
    if (connect(fd, a.ai_addr, a.ai_addrlen) == 0) {
        winner_ = fd; // the race ends before another attempt could win
    } else if (errno == EINPROGRESS) {
        pending_.push_back({fd, index});
    } else {
        Note(index, errno);
        ::close(fd);
    }
}

bool Race::Await(int ms, int wakeFd)
{
    std::vector<pollfd> polled;
    for (const Attempt& a : pending_)
        polled.push_back({a.fd, POLLOUT, 0});
    polled.push_back({wakeFd, POLLIN, 0}); // ignored when -1
    if (poll(polled.data(), polled.size(), ms) <= 0)
        return false;
    polled.pop_back();
    const std::size_t failedBefore = failures_;
    std::vector<Attempt> still;
    for (std::size_t i = 0; i < polled.size(); ++i) {
        if (polled[i].revents == 0)
            still.push_back(pending_[i]);
        else
            Finish(pending_[i]);
    }
    pending_ = std::move(still);
    return failures_ != failedBefore;
}

// A finished attempt: the winner if it is the first to connect, else closed.
void Race::Finish(const Attempt& attempt)
{
    const int error = ConnectError(attempt.fd);
    if (error == 0 && winner_ < 0) {
        winner_ = attempt.fd;
        return;
    }
    if (error != 0)
        Note(attempt.index, error);
    ::close(attempt.fd);
}

void Race::TimeOut()
{
    for (const Attempt& a : pending_) {
        Note(a.index, ETIMEDOUT);
        ::close(a.fd);
    }
    pending_.clear();
}

void Race::Note(std::size_t index, int error)
{
    reasons_[index] = AddressText(*order_[index]) + ": " + std::strerror(error);
    ++failures_;
}

Result Race::Failed() const
{
    std::string detail;
    for (const std::string& reason : reasons_)
        if (!reason.empty())
            detail += (detail.empty() ? "" : "; ") + reason;
    return Result::Fail(madeSocket_ ? Failure::kConnect : Failure::kSocket,
                        detail.empty() ? "no usable address" : detail);
}

// Runs the race within the connect bound: the next address starts when the
// last one has had its attempt delay, when one fails, or when none is left
// pending. Every poll() is one slice at most, so a stop ends it at once.
Connected RunRace(Race& race, Interrupt* interrupt)
{
    const Clock::time_point start = Clock::now();
    long long nextStartMs = 0;
    const int wakeFd = interrupt != nullptr ? interrupt->WakeFd() : -1;
    for (;;) {
        if (Stopped(interrupt))
            return {Result::Fail(Failure::kCancelled)};
        const long long elapsed = MsSince(start);
        if (elapsed > kIdleTimeoutMs)
            break;
        if (race.CanStart() && (!race.Pending() || elapsed >= nextStartMs)) {
            race.StartNext();
            nextStartMs = elapsed + kAttemptDelayMs;
        }
        if (race.Winner() >= 0)
            return {Result{}, race.TakeWinner()};
        if (!race.Pending() && !race.CanStart())
            return {race.Failed()};
        const long long untilStart = race.CanStart() ? nextStartMs - elapsed : kSliceMs;
        const long long wait = std::min({static_cast<long long>(kSliceMs), kIdleTimeoutMs + 1 - elapsed, untilStart});
        if (race.Await(static_cast<int>(std::max(0LL, wait)), wakeFd))
            nextStartMs = 0; // one failed: the next one starts at once
    }
    race.TimeOut();
    return {race.Failed()};
}

} // namespace

Resolved Resolve(const std::string& host, std::uint16_t port, Interrupt* interrupt)
{
    auto lookup = std::make_shared<Lookup>();
    lookup->done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->done < 0)
        return {Result::Fail(Failure::kLookUp, std::strerror(errno)), nullptr};
    std::thread(RunLookup, lookup, host, std::to_string(port)).detach();
    Waiter waiter(interrupt, kIdleTimeoutMs);
    while (!waiter.Wait(lookup->done, POLLIN))
        if (const Failure f = waiter.Failed(); f != Failure::kNone)
            return {Result::Fail(f == Failure::kCancelled ? f : Failure::kLookUp,
                                 f == Failure::kCancelled ? "" : gai_strerror(EAI_AGAIN)),
                    nullptr};
    const std::lock_guard lock(lookup->mutex);
    if (lookup->status != 0)
        return {Result::Fail(Failure::kLookUp, gai_strerror(lookup->status)), nullptr};
    Resolved r;
    r.addresses.reset(lookup->list);
    lookup->list = nullptr;
    return r;
}

Connected ConnectAny(Feedback& ui, Step connectingStep, const addrinfo* list, Interrupt* interrupt)
{
    Race race(ui, connectingStep, Interleaved(list));
    return RunRace(race, interrupt);
}

} // namespace pop3::detail
