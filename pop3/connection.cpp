#include "pop3/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/bytes.h"
#include "base/secret.h"
#include "pop3/channel.h"
#include "pop3/exchange.h"
#include "pop3/feedback.h"
#include "pop3/framer.h"
#include "pop3/resolve.h"
#include "pop3/tls_setup.h"
#include "pop3/trace.h"

namespace pop3 {

namespace {

// Borrows the descriptor; Connection::Close is what closes it.
class PlainChannel final : public detail::Channel {
public:
    explicit PlainChannel(int fd) : fd_(fd) {}
    int Fd() const override { return fd_; }
    detail::Attempt SendSome(std::string_view bytes) override;
    detail::Attempt ReceiveSome(char* buffer, std::size_t size) override;

private:
    int fd_;
};

// EINTR is no failure: the caller waits and tries again, as for a full or empty socket buffer.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

detail::Attempt PlainChannel::SendSome(std::string_view bytes)
{
    // MSG_NOSIGNAL: a peer that has gone away must not end the program.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
        return detail::Attempt::Bytes(static_cast<std::size_t>(n));
    if (n < 0 && WouldBlock(errno))
        return detail::Attempt::WaitFor(POLLOUT);
    return detail::Attempt::Error(std::strerror(errno));
}

detail::Attempt PlainChannel::ReceiveSome(char* buffer, std::size_t size)
{
    const ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n > 0)
        return detail::Attempt::Bytes(static_cast<std::size_t>(n));
    // On a stream socket, 0 bytes means the peer has ended its side in good order.
    if (n == 0)
        return detail::Attempt::Closed();
    if (WouldBlock(errno))
        return detail::Attempt::WaitFor(POLLIN);
    return detail::Attempt::Error(std::strerror(errno));
}

// The first line of `commands` whose command may not go in a batch; "" when
// all may.
std::string_view NotPipelinable(std::string_view commands)
{
    // "UIDL\r\nLIST\r\n" passes, while "USER a\r\nQUIT\r\n" gives "QUIT".
    while (!commands.empty()) {
        const std::size_t end = commands.find('\n');
        std::string_view line = commands.substr(0, end);
        // Otherwise a verb without arguments would be looked up as "QUIT\r", miss its row and get
        // the default, which may be pipelined.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // A verb has its row under one of the two shapes; the other is a default.
        if (!SpecFor(line).pipelinable || !SpecFor(line, AnswerKind::kMultiLine).pipelinable)
            return line.substr(0, line.find(' '));
        commands.remove_prefix(end == std::string_view::npos ? commands.size() : end + 1);
    }
    return {};
}

} // namespace

bool StringSink::Append(std::string_view bytes)
{
    // Takes everything; the bound on the size comes from the framer in ReadInto.
    text.append(bytes);
    return true;
}

Connection::Connection(Interrupt* interrupt, Trace* trace)
    : interrupt_(interrupt)
    , trace_(trace)
    , buffer_(std::make_unique<char[]>(kReceiveBufferSize))
{
}

Connection::~Connection()
{
    // TLS goes first, while its descriptor is still open.
    StopTls();
    Close();
}

Result Connection::Open(Feedback& ui, const std::string& host, std::uint16_t port)
{
    ui.ShowStep(Step::kStart, {});
    ui.ShowStep(Step::kLookUp, {});
    if (Stopped())
        return Result::Fail(Failure::kCancelled);
    detail::Resolved found = detail::Resolve(host, port, interrupt_);
    if (!found.result)
        return found.result;
    if (trace_ != nullptr)
        trace_->Note("connect " + host + " port " + std::to_string(port));
    detail::Connected c = detail::ConnectAny(ui, Step::kConnect, found.addresses.get(), interrupt_);
    if (!c.result)
        return c.result;
    fd_ = c.fd;
    channel_ = std::make_unique<PlainChannel>(fd_);
    // Of the functions here only Open sets this, so a connection that lost step has to be opened
    // anew.
    inStep_ = true;
    return {};
}

Result Connection::StartTls(Feedback& ui, const std::string& host)
{
    Result r = detail::StartTls(ui, fd_, host, interrupt_, tls_);
    // After a failure channel_ is still the plain one.
    if (!r)
        return r;
    channel_ = detail::MakeTlsChannel(*tls_);
    if (trace_ != nullptr)
        trace_->Note(detail::DescribeTls(*tls_));
    return r;
}

void Connection::StopTls()
{
    if (tls_ == nullptr)
        return;
    // The TLS channel was made from *tls_, so it is replaced before the session is destroyed.
    channel_ = fd_ >= 0 ? std::make_unique<PlainChannel>(fd_) : nullptr;
    tls_.reset();
}

void Connection::Close()
{
    SaslExchange(false);
    channel_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

void Connection::SaslExchange(bool open)
{
    if (open == inSasl_)
        return;
    inSasl_ = open;
    if (trace_ != nullptr)
        open ? trace_->SaslStarts() : trace_->SaslEnds();
}

Result Connection::Fail(Result r)
{
    if (!r.ok())
        SaslExchange(false);
    if (BreaksStep(r.failure))
        inStep_ = false;
    if (trace_ != nullptr && !r.ok())
        trace_->Note("failed: " + std::to_string(static_cast<int>(r.failure)) + (r.detail.empty() ? "" : " " + r.detail));
    return r;
}

bool Connection::Stopped() const { return interrupt_ != nullptr && interrupt_->StopRequested(); }

Result Connection::SendAll(std::string_view bytes)
{
    if (!inStep_ || channel_ == nullptr)
        return Result::Fail(Failure::kOutOfStep);
    if (Stopped())
        return Fail(Result::Fail(Failure::kCancelled));
    if (trace_ != nullptr)
        trace_->Client(bytes); // it writes secrets as ***
    detail::Waiter waiter(interrupt_, kIdleTimeoutMs);
    // A send may take part of the bytes: of 10, a first pass may move 4 and leave 6. A stop or
    // timeout noticed after the last byte has gone is not reported, since the command is out in
    // full.
    while (!bytes.empty()) {
        const detail::Attempt a = channel_->SendSome(bytes);
        if (a.kind == detail::Moved::kBytes) {
            bytes.remove_prefix(a.count);
            waiter.Touch(0);
        } else if (a.kind != detail::Moved::kWait) {
            return Fail(Result::Fail(Failure::kSendFailed, a.error));
        } else {
            waiter.Wait(channel_->Fd(), a.waitFor);
        }
        // Looked at on every pass, so that a steady stream of data neither
        // starves the window nor hides a stop.
        if (const Failure f = waiter.Failed(); f != Failure::kNone && !bytes.empty())
            return Fail(Result::Fail(f));
    }
    return {};
}

Result Connection::Send(std::string_view commands)
{
    // The whole batch is checked before a byte is sent, so a refusal leaves the connection in
    // step.
    if (const std::string_view refused = NotPipelinable(commands); !refused.empty())
        return Result::Fail(Failure::kSendFailed, std::string(refused) + " may not be pipelined");
    Result sent = SendAll(commands);
    // One answer is owed per line: "UIDL\r\nLIST\r\n" adds 2. The last line needs its line end
    // too, or its answer is not counted.
    if (sent)
        owed_ += static_cast<std::size_t>(std::count(commands.begin(), commands.end(), '\n'));
    return sent;
}

Result Connection::Pipelined(std::string_view commands)
{
    if (const std::string_view refused = NotPipelinable(commands); !refused.empty())
        return Result::Fail(Failure::kSendFailed, std::string(refused) + " may not be pipelined");
    if (trace_ != nullptr)
        trace_->Client(commands); // it writes secrets as ***
    owed_ += static_cast<std::size_t>(std::count(commands.begin(), commands.end(), '\n'));
    return {};
}

// Hands the outbox's bytes over until the socket takes no more; `wants` :=
// what to wait for before trying again (0: nothing left to send now).
Result Connection::SendFrom(Outbox& outbox, short& wants)
{
    wants = 0;
    for (std::string_view chunk = outbox.Chunk(); !chunk.empty(); chunk = outbox.Chunk()) {
        const detail::Attempt a = channel_->SendSome(chunk);
        if (a.kind == detail::Moved::kBytes) {
            outbox.Sent(a.count);
        } else if (a.kind == detail::Moved::kWait) {
            wants = a.waitFor;
            return {};
        } else {
            return Result::Fail(Failure::kSendFailed, a.error);
        }
    }
    return {};
}

bool Connection::HasUnreadBytes() const
{
    if (!pending_.empty())
        return true;
    if (fd_ < 0 || tls_ != nullptr)
        return false; // over TLS the library may hold records: not asked here
    char byte = 0;
    // MSG_PEEK leaves the byte in the socket for the next read. A closed peer gives 0 and an empty
    // socket -1, both of which count as nothing unread.
    return recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}


std::size_t Connection::TakePending(detail::Framer& framer, AnswerSink& sink, bool& sinkOk)
{
    // The framer stops at the end of its answer. With "+OK\r\n+OK 2\r\n" pending, a single-line
    // answer uses 5 bytes and leaves "+OK 2\r\n". The sink gets a view into pending_, so the erase
    // must come after it.
    const std::size_t used = framer.Take(pending_);
    sinkOk = sink.Append(std::string_view(pending_).substr(0, used));
    pending_.erase(0, used);
    return used;
}

Result Connection::ReadInto(detail::Framer& framer, AnswerSink& sink, int idleMs, Outbox* outbox)
{
    bool sinkOk = true;
    if (!pending_.empty())
        TakePending(framer, sink, sinkOk);
    // Reads happen only once the pending bytes are all taken, so what is held
    // beyond the answer never exceeds one read.
    const std::size_t room =
        outbox == nullptr ? kReceiveBufferSize : std::clamp<std::size_t>(outbox->ReadRoom(), 1, kReceiveBufferSize);
    detail::Waiter waiter(interrupt_, idleMs);
    while (sinkOk && !framer.Done()) {
        short sendWants = 0;
        if (outbox != nullptr)
            if (Result sent = SendFrom(*outbox, sendWants); !sent)
                return sent;
        const detail::Attempt a = channel_->ReceiveSome(buffer_.get(), room);
        if (a.kind == detail::Moved::kBytes) {
            const std::string_view got(buffer_.get(), a.count);
            const std::size_t used = framer.Take(got);
            // An answer past its bound is dropped here: the sink never holds more.
            if (!framer.TooLong())
                sinkOk = sink.Append(got.substr(0, used));
            pending_.append(got.substr(used));
            if (outbox != nullptr)
                outbox->Held(pending_.size());
            waiter.Touch(a.count);
        } else if (a.kind == detail::Moved::kClosed) {
            return Result::Fail(Failure::kClosed);
        } else if (a.kind == detail::Moved::kError) {
            return Result::Fail(Failure::kReceiveFailed, a.error);
        } else {
            // Reading and writing at once: TLS may want either for either.
            waiter.Wait(channel_->Fd(), static_cast<short>(a.waitFor | sendWants));
        }
        if (framer.Done())
            break;
        if (const Failure f = waiter.Failed(); f != Failure::kNone)
            return Result::Fail(f);
    }
    if (!sinkOk)
        return Result::Fail(Failure::kTooLong); // the sink says why, when it knows more
    return framer.TooLong() ? Result::Fail(Failure::kTooLong) : Result{};
}

Result Connection::Receive(AnswerKind kind, AnswerSink& sink, const AnswerLimits& limits)
{
    return Receive(kind, sink, limits, nullptr);
}

Result Connection::Receive(AnswerKind kind, AnswerSink& sink, const AnswerLimits& limits, Outbox* outbox)
{
    if (!inStep_ || channel_ == nullptr)
        return Result::Fail(Failure::kOutOfStep);
    if (Stopped())
        return Fail(Result::Fail(Failure::kCancelled));
    detail::Framer framer(kind == AnswerKind::kSingleLine ? detail::Framing::kSingleLine : detail::Framing::kMultiLine,
                          limits.maxBytes);
    Result r = ReadInto(framer, sink, limits.idleMs, outbox);
    if (owed_ != 0)
        --owed_;
    lastStatus_ = framer.StatusLine();
    lastAnswerBytes_ = framer.Taken();
    if (trace_ != nullptr)
        trace_->Server(lastStatus_, framer.Taken());
    if (!IsContinuation(lastStatus_))
        SaslExchange(false);
    return Fail(std::move(r));
}

Result Connection::SendCommand(std::string_view command)
{
    pending_.clear(); // one command at a time: nothing carries over
    owed_ = 0;
    if (command.empty())
        return {};
    std::string line;
    line.reserve(command.size() + kLineEnd.size());
    line.append(command).append(kLineEnd);
    Result sent = SendAll(line);
    base::WipeString(line); // a login line carries the password
    if (sent)
        owed_ = 1;
    if (sent && SpecFor(command).sasl)
        SaslExchange(true);
    return sent;
}

Result Connection::SendSaslResponse(std::string_view line)
{
    if (!inSasl_)
        return Result::Fail(Failure::kOutOfStep);
    pending_.clear();
    std::string bytes;
    bytes.reserve(line.size() + kLineEnd.size());
    bytes.append(line).append(kLineEnd);
    Result sent = SendAll(bytes);
    base::WipeString(bytes); // the response carries the token
    owed_ = sent ? 1 : 0;
    return sent;
}

Result Connection::Exchange(std::string_view command, AnswerKind kind, AnswerSink& sink, const AnswerLimits& limits)
{
    // Without a complete send there is no answer to wait for.
    if (Result sent = SendCommand(command); !sent)
        return sent;
    return Receive(kind, sink, limits);
}

} // namespace pop3
