#pragma once
// Looking a host up and connecting to it, with every wait bounded and
// interruptible.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <netdb.h>

#include "pop3/result.h"
#include "pop3/wait.h"

namespace pop3 {
class Feedback;
enum class Step;
}

namespace pop3::detail {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

struct Resolved {
    Result result;
    AddrInfoList addresses;
};

// getaddrinfo() for `host` (IPv4 and IPv6) on a helper thread, so that the
// window keeps its events and Cancel works while the resolver takes its time.
// Bounded by the idle time-out. kLookUp with the resolver's own words.
Resolved Resolve(const std::string& host, std::uint16_t port, Interrupt* interrupt);

struct Connected {
    Result result;
    int fd = -1;
};

// Connects to the addresses in order, all within one idle time-out; shows
// `connectingStep` before the first attempt. The socket is non-blocking.
// kSocket when no socket could be made, kConnect with the last error.
Connected ConnectAny(Feedback& ui, Step connectingStep, const addrinfo* list, Interrupt* interrupt);

} // namespace pop3::detail
