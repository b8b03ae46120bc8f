#pragma once
// One connection to a POP3 server: the socket, TLS over it once started, the
// bytes received but not yet read as an answer, and the rules that frame and
// bound every answer. Every command goes through Exchange() (or, pipelined,
// Send() then Receive()); each wait ends at
// once when the run is stopped. No wait runs an event loop: a run
// lives on a thread of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pop3/commands.h"
#include "pop3/result.h"
#include "pop3/wait.h"

namespace pop3 {

class Trace;
class Feedback;
namespace detail {
class Channel;
class Framer;
struct TlsObjects;
} // namespace detail

// Takes the bytes of one answer as they arrive: status line, listing and
// terminator, exactly as sent. False stops the exchange (kept out of step).
class AnswerSink {
public:
    virtual ~AnswerSink() = default;
    virtual bool Append(std::string_view bytes) = 0;
};

// A sink that keeps the whole answer in memory.
class StringSink final : public AnswerSink {
public:
    bool Append(std::string_view bytes) override;
    std::string text;
};

// What a Receive() may send while it waits for the answer: the queue of a
// pipeline (pop3/pipeline.h), read by the connection, owned by its caller.
class Outbox {
public:
    virtual ~Outbox() = default;
    // The bytes to hand to the socket next, whole command lines already
    // announced with Pipelined(); the same bytes again until Sent() has taken
    // them (TLS retries a write with the very same bytes). Empty: none now.
    virtual std::string_view Chunk() = 0;
    virtual void Sent(std::size_t bytes) = 0;
    // At most how many bytes one read may take: what may be held received
    // beyond the answer being read (at least 1).
    virtual std::size_t ReadRoom() const = 0;
    // After each read: the bytes now held received and not yet an answer's.
    virtual void Held(std::size_t bytes) = 0;
};

class Connection {
public:
    // `interrupt` (may be null) is asked at every wait; `trace` (may be null)
    // gets a transcript. Both must outlive the connection.
    explicit Connection(Interrupt* interrupt = nullptr, Trace* trace = nullptr);
    ~Connection(); // frees the TLS objects and closes the socket if still open
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Looks `host` up and connects to it on `port` (IPv4 or IPv6, every
    // address in turn, all within the idle time-out), showing these steps
    // through `ui`. Failures: kLookUp, kSocket, kConnect,
    // kCancelled, kTimedOut.
    Result Open(Feedback& ui, const std::string& host, std::uint16_t port);
    bool IsOpen() const { return fd_ >= 0; }

    // Sets TLS up over the open socket for `host` (see tls.h) and shakes hands.
    // Failure: kTls with the step's label and the reason; kCancelled.
    Result StartTls(Feedback& ui, const std::string& host);
    bool Tls() const { return tls_ != nullptr; }
    // Frees the TLS objects (no closing exchange); the socket stays open.
    void StopTls();
    // Closes the socket (after StopTls()).
    void Close();

    // SendCommand(command) (an empty one reads the greeting), then collects
    // its answer into `sink`, framed by `kind`.
    Result Exchange(std::string_view command, AnswerKind kind, AnswerSink& sink, const AnswerLimits& limits);

    // Pipelining (RFC 2449): sends `commands`, each already ended by CR LF,
    // without reading; then each Receive() reads the next answer in order.
    // kSendFailed, with nothing sent, when a command's row in the command
    // table says it may not be pipelined.
    Result Send(std::string_view commands);
    // Sends `command` + CR LF on its own (nothing for an empty command), first
    // forgetting bytes received after the last answer: only its own answer
    // may answer it. The line's copy is wiped once sent.
    Result SendCommand(std::string_view command);
    // Inside a SASL exchange (a command whose row opens one was sent and the
    // last answer was a continuation): sends `line` + CR LF (an empty line
    // too: it is an answer), traced as a secret; its answer is bounded by
    // SaslResponseSpec(). kOutOfStep, nothing sent, outside an exchange. The
    // exchange ends, and the trace is told, at the first answer that is no
    // continuation, or when the connection fails or closes.
    Result SendSaslResponse(std::string_view line);
    Result Receive(AnswerKind kind, AnswerSink& sink, const AnswerLimits& limits);
    // As Receive(), and meanwhile hands `outbox`'s bytes to the socket
    // whenever it takes them: one poll() waits for reading and writing at
    // once. kSendFailed when the socket refuses them.
    Result Receive(AnswerKind kind, AnswerSink& sink, const AnswerLimits& limits, Outbox* outbox);
    // `commands` (whole lines) are about to go through an Outbox: the trace
    // shows them and their answers are owed. kSendFailed, nothing counted,
    // when a command's row says it may not be pipelined.
    Result Pipelined(std::string_view commands);

    // True when bytes arrived that no answer has taken yet, already received
    // or waiting on the socket (looked at without waiting). Before STLS's
    // handshake any such byte was put there by someone else.
    bool HasUnreadBytes() const;

    // The status line of the last answer received, without its line end.
    const std::string& LastStatusLine() const { return lastStatus_; }
    // False once an exchange broke off (time-out, close, cancel, an answer
    // too long): the rest of the conversation is unknown, send nothing more.
    bool InStep() const { return inStep_; }
    // True when the last answer had no byte at all before it ended.
    bool LastAnswerEmpty() const { return lastAnswerBytes_ == 0; }

    Trace* TraceFile() const { return trace_; }

    // Replaces what the waits ask (null: nothing), e.g. for a goodbye that
    // the run's own stop must no longer end. It must outlive its use.
    void SetInterrupt(Interrupt* interrupt) { interrupt_ = interrupt; }
    // Commands sent whose answers have not been read yet (pipelining).
    std::size_t OwedAnswers() const { return owed_; }

private:
    Result Fail(Result r);
    void SaslExchange(bool open);
    bool Stopped() const;
    Result SendAll(std::string_view bytes);
    Result ReadInto(detail::Framer& framer, AnswerSink& sink, int idleMs, Outbox* outbox);
    Result SendFrom(Outbox& outbox, short& wants);
    std::size_t TakePending(detail::Framer& framer, AnswerSink& sink, bool& sinkOk);

    Interrupt* interrupt_;
    Trace* trace_;
    int fd_ = -1;
    std::unique_ptr<detail::TlsObjects> tls_;
    std::unique_ptr<detail::Channel> channel_;
    std::unique_ptr<char[]> buffer_;
    std::string pending_; // received, not yet part of an answer (pipelining)
    std::string lastStatus_;
    std::uint64_t lastAnswerBytes_ = 0;
    std::size_t owed_ = 0;
    bool inStep_ = true;
    bool inSasl_ = false; // a SASL exchange goes on: the trace hides what is sent
};

} // namespace pop3
