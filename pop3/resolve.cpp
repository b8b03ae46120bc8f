#include "pop3/resolve.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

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

// Non-blocking connect, waiting no longer than `waiter` allows.
Result ConnectWithin(int fd, const addrinfo& address, Waiter& waiter)
{
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return {};
    if (errno != EINPROGRESS)
        return Result::Fail(Failure::kConnect, std::strerror(errno));
    while (!waiter.Wait(fd, POLLOUT))
        if (const Failure f = waiter.Failed(); f != Failure::kNone)
            return Result::Fail(f == Failure::kCancelled ? f : Failure::kConnect,
                                f == Failure::kCancelled ? "" : std::strerror(ETIMEDOUT));
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    return error == 0 ? Result{} : Result::Fail(Failure::kConnect, std::strerror(error));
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
    Connected out{Result::Fail(Failure::kSocket, "no usable address")};
    bool madeSocket = false;
    Waiter waiter(interrupt, kIdleTimeoutMs);
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            if (!madeSocket)
                out.result.detail = std::strerror(errno);
            continue;
        }
        if (!madeSocket)
            ui.ShowStep(connectingStep, {});
        madeSocket = true;
        out.result = ConnectWithin(fd, *a, waiter);
        if (out.result) {
            out.fd = fd;
            return out;
        }
        ::close(fd);
        if (out.result.failure == Failure::kCancelled)
            break;
    }
    return out;
}

} // namespace pop3::detail
