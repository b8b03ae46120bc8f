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

// Connects to one of the addresses in `list` (RFC 8305, Happy Eyeballs):
// IPv6 first, then the families in turns; the next address starts when the
// last has had 250 ms, or at once when one fails; the first to connect wins
// and the others are closed, all within one idle time-out. Shows
// `connectingStep` once a socket is made. The socket is non-blocking and
// the caller's. kCancelled at once on a stop; kSocket when no socket could
// be made; kConnect otherwise. The detail lists every tried address's
// failure in the order tried ("127.0.0.2: Connection refused; ...");
// addresses not reached within the bound are left out.
Connected ConnectAny(Feedback& ui, Step connectingStep, const addrinfo* list, Interrupt* interrupt);

} // namespace pop3::detail
