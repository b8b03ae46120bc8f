#pragma once
// What the transport needs of the window to report progress and failures.
// The transport names steps and hands over facts; the mail layer turns them
// into the user's words. Tests fake it.

#include <string_view>

#include "pop3/result.h"

namespace pop3 {

// The steps of opening and closing a connection, in the order a session
// meets them.
enum class Step {
    kTlsInit,    // loading the TLS library
    kStart,      // the socket session begins
    kLookUp,     // looking the host name up
    kConnect,    // connecting to an address
    kTlsConnect, // the TLS handshake begins
    kCipher,     // the handshake is done; detail: the cipher's name
    kDisconnect, // the connection is being closed
    kEnd,        // the socket session is over
};

class Feedback {
public:
    virtual ~Feedback() = default;
    // Step `step` begins (or, for kCipher, has ended); `detail` is the
    // cipher's name for kCipher and empty otherwise.
    virtual void ShowStep(Step step, std::string_view detail) = 0;
    // Reports a failed step with its facts (failure kind, label, details).
    // A fatal failure ends the run; a notice (fatal false) lets the step go on.
    virtual void ShowFailure(const Result& failed, bool fatal) = 0;
};

} // namespace pop3
