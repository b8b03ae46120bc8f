#include "pop3/pipeline.h"

#include <algorithm>

#include "base/secret.h"

namespace pop3 {

Pipeline::Pipeline(Connection& conn, std::size_t heldLimit)
    : conn_(conn)
    , heldLimit_(std::max<std::size_t>(heldLimit, 1))
{
}

Pipeline::~Pipeline()
{
    base::WipeString(queue_);
    base::WipeString(chunk_);
}

Result Pipeline::Queue(std::string_view command)
{
    if (command.find_first_of("\r\n") != std::string_view::npos)
        return Result::Fail(Failure::kSendFailed, "a command holds a line break");
    if (!SpecFor(command).pipelinable || !SpecFor(command, AnswerKind::kMultiLine).pipelinable)
        return Result::Fail(Failure::kSendFailed, std::string(command.substr(0, command.find(' '))) +
                                                      " may not be pipelined");
    queue_.append(command).append(kLineEnd);
    ++unsent_;
    return {};
}

Result Pipeline::Receive(AnswerKind kind, AnswerSink& sink, const AnswerLimits& limits)
{
    if (Owed() == 0 && unsent_ == 0 && chunkSent_ == chunk_.size())
        return Result::Fail(Failure::kOutOfStep, "no answer is owed");
    // Before the first read: the queue starts out while nothing is in yet.
    (void)Chunk();
    return conn_.Receive(kind, sink, limits, this);
}

void Pipeline::StopSending()
{
    base::WipeString(queue_);
    queue_.clear();
    queueFrom_ = 0;
    unsent_ = 0;
}

// Whole lines from the queue, up to kChunkBytes (at least one line), become
// the next hand-over; the connection traces them and counts their answers.
bool Pipeline::NextChunk()
{
    if (unsent_ == 0)
        return false;
    std::size_t end = queueFrom_;
    std::size_t lines = 0;
    while (lines < unsent_) {
        const std::size_t lineEnd = queue_.find('\n', end) + 1;
        if (lines > 0 && lineEnd - queueFrom_ > kChunkBytes)
            break;
        end = lineEnd;
        ++lines;
    }
    base::WipeString(chunk_);
    chunk_.assign(queue_, queueFrom_, end - queueFrom_);
    chunkSent_ = 0;
    queueFrom_ = end;
    unsent_ -= lines;
    if (unsent_ == 0) {
        base::WipeString(queue_);
        queue_.clear();
        queueFrom_ = 0;
    }
    if (!conn_.Pipelined(chunk_)) { // checked at Queue(): cannot fail here
        chunk_.clear();
        return false;
    }
    peakOwed_ = std::max(peakOwed_, Owed());
    return true;
}

std::string_view Pipeline::Chunk()
{
    if (chunkSent_ == chunk_.size() && !NextChunk())
        return {};
    return std::string_view(chunk_).substr(chunkSent_);
}

void Pipeline::Sent(std::size_t bytes) { chunkSent_ = std::min(chunk_.size(), chunkSent_ + bytes); }

void Pipeline::Held(std::size_t bytes) { peakHeld_ = std::max(peakHeld_, bytes); }

} // namespace pop3
