#pragma once
// Pipelining (RFC 2449) as one engine: commands queued ahead go to the server
// while the earlier answers are read, in the same poll() that waits for those
// answers (reading and writing at once; over TLS whatever the channel wants).
// Nothing bounds the commands in flight by their count: the server paces
// them by reading, and what the answers owed may hold in this program's
// memory is bounded in bytes. Each answer is collected into the caller's sink
// within its own bound (its row in the command table, or the caller's); the
// bytes received beyond it, already part of later answers, are held here and
// never exceed HeldLimit(). Every wait is the connection's: bounded in time,
// and ended at once by the run's stop.
//
//   pop3::Pipeline pipe(conn);
//   for (...) (void)pipe.Queue("TOP " + n + " 0");
//   for (...) r = pipe.Receive(AnswerKind::kMultiLine, sink, limits);

#include <cstddef>
#include <string>
#include <string_view>

#include "pop3/connection.h"
#include "pop3/exchange.h"

namespace pop3 {

class Pipeline final : private Outbox {
public:
    // What one hand-over to the socket holds at most (a TLS record's worth).
    static constexpr std::size_t kChunkBytes = 16 * 1024;

    // `heldLimit` (at least 1): the bytes received beyond the answer being
    // read that may be held at once. The connection must outlive this.
    explicit Pipeline(Connection& conn, std::size_t heldLimit = kReceiveBufferSize);
    ~Pipeline() override; // wipes the queue: a login line may be in it
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Queues `command` (without CR LF) behind those queued before; it goes
    // out during the next Receive() calls. kSendFailed, nothing queued, when
    // its row in the command table says it may not be pipelined, or it holds
    // a line break.
    Result Queue(std::string_view command);

    // The next answer owed, in order, framed by `kind` and bounded by
    // `limits`, into `sink`; queued commands go out meanwhile. As
    // Connection::Receive() (kOutOfStep when nothing is owed nor queued).
    Result Receive(AnswerKind kind, AnswerSink& sink, const AnswerLimits& limits);

    // Queued commands not yet begun are dropped; a hand-over already begun is
    // still finished, so the server never sees half a line.
    void StopSending();

    // Commands queued, not yet handed to the socket.
    std::size_t Unsent() const { return unsent_; }
    // Answers owed: commands handed over whose answers are not read yet.
    std::size_t Owed() const { return conn_.OwedAnswers(); }
    std::size_t HeldLimit() const { return heldLimit_; }
    // The most bytes held received beyond an answer at any moment so far.
    std::size_t PeakHeldBytes() const { return peakHeld_; }
    // The most answers owed at once so far.
    std::size_t PeakOwed() const { return peakOwed_; }

private:
    std::string_view Chunk() override;
    void Sent(std::size_t bytes) override;
    std::size_t ReadRoom() const override { return heldLimit_; }
    void Held(std::size_t bytes) override;
    bool NextChunk();

    Connection& conn_;
    std::size_t heldLimit_;
    std::string queue_;         // whole lines not yet in a chunk, from queueFrom_
    std::size_t queueFrom_ = 0;
    std::size_t unsent_ = 0;    // lines in queue_ from queueFrom_
    std::string chunk_;         // lines being handed over, unchanged until all are sent
    std::size_t chunkSent_ = 0;
    std::size_t peakHeld_ = 0;
    std::size_t peakOwed_ = 0;
};

} // namespace pop3
