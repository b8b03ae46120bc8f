#pragma once
// What one step on the connection came to, with the reason when it failed.

#include <string>

namespace pop3 {

enum class Failure {
    kNone,
    kRefused,       // the server answered with an error (serverText holds its status line)
    kTimedOut,      // no data for the idle time-out
    kTooSlow,       // data kept coming, too slowly to finish within the total bound
    kClosed,        // the server closed the connection
    kReceiveFailed, // a socket or TLS read error (detail)
    kSendFailed,    // the command could not be sent (detail)
    kTooLong,       // the answer ran past its bound
    kCancelled,     // the user stopped the run during the wait
    kOutOfStep,     // an earlier exchange broke off: nothing more may be sent
    kLookUp,        // the host name was not found (detail)
    kSocket,        // no socket could be made (detail)
    kConnect,       // no address accepted the connection (detail)
    kTls,           // TLS could not be set up (label names the step, detail says why)
    kOverDeadline,  // the whole run took longer than its deadline
};

// The outcome of one step: [[nodiscard]], since dropping it drops the reason.
struct [[nodiscard]] Result {
    Failure failure = Failure::kNone;
    std::string label;      // a set-up step's name as the user sees it ("OpenSSL.SslConnect")
    std::string serverText; // kRefused: the server's status line, without its line end
    std::string detail;     // the system's or the TLS library's own words
    bool plainPeer = false; // kTls: the server answered the handshake in plain text (a POP3 "+OK")

    bool ok() const { return failure == Failure::kNone; }
    explicit operator bool() const { return ok(); }

    static Result Fail(Failure f, std::string detailText = {})
    {
        Result r;
        r.failure = f;
        r.detail = std::move(detailText);
        return r;
    }
};

// True for failures after which the conversation is out of step with the
// server (part of an answer may still be on its way): send nothing more.
inline bool BreaksStep(Failure f)
{
    return f != Failure::kNone && f != Failure::kRefused;
}

} // namespace pop3
