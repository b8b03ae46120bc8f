#pragma once
// What one step on the connection came to, with the facts of a failure: its
// kind, the step's name, the server's words, the system's words and what TLS
// saw. Putting them into the user's words is the mail layer's work.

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
    kTls,           // TLS could not be set up (label names the step, tls says what was seen)
    kOverDeadline,  // the whole run took longer than its deadline
    kTlsUnavailable, // the TLS library could not be loaded
};

// What a failed TLS set-up saw, as facts for the layer above to put into words.
enum class TlsFact {
    kNone,               // a set-up step failed (the label names it); nothing more known
    kSelfSigned,         // the server's certificate signs itself (issuer)
    kSelfSignedCa,       // the chain ends in a self-signed authority nobody trusts (issuer)
    kUntrustedIssuer,    // no trusted authority signed the chain (issuer)
    kNameMismatch,       // the certificate does not name the host typed (names, host)
    kExpired,            // (notBefore, notAfter)
    kNotYetValid,        // (notBefore, notAfter)
    kUnverified,         // another verification failure (detail: the library's words)
    kProtocolVersion,    // the server offers only TLS versions older than 1.2
    kPlainOnTlsPort,     // the server answered in plain POP3
    kClosedInHandshake,  // the server closed the connection during the handshake
    kNoHandshakeAnswer,  // the handshake got no answer within the idle time-out
    kLibraryError,       // the handshake failed otherwise (detail: the library's words)
};

struct TlsDetail {
    TlsFact fact = TlsFact::kNone;
    int verifyCode = 0;     // the X509 verification code, when the chain failed
    std::string issuer;     // of the certificate the verification stopped at
    std::string names;      // its DNS and IP names ("IP 10.0.0.1"), else its subject
    std::string host;       // the host name as typed
    std::string notBefore;  // "YYYY-MM-DD HH:MM UTC", "?" when unreadable
    std::string notAfter;
};

// The outcome of one step: [[nodiscard]], since dropping it drops the reason.
struct [[nodiscard]] Result {
    Failure failure = Failure::kNone;
    std::string label;      // a set-up step's name, shown as is ("OpenSSL.SslConnect")
    std::string serverText; // kRefused: the server's status line, without its line end
    std::string detail;     // the system's or the TLS library's own words
    bool plainPeer = false; // kTls: the server answered the handshake in plain text (a POP3 "+OK")
    TlsDetail tls;          // kTls: what the handshake saw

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
