/*
 * Plays a list of steps against the clients that connect on loopback, on a thread of its own, and
 * keeps what happened for the test to look at. The Script methods append steps; the server thread
 * accepts a connection in Run, hands it to Serve, and PlaySteps carries nextStep_ forward from one
 * connection to the next. Both threads share nextStep_, aborted_, connections_ and failures_ under
 * mutex_, and changed_ wakes a waiting test. Mismatches are queued on the server thread and become
 * GoogleTest failures in ExpectComplete, so a test that leaves out that call does not see them.
 */
#include "tests/support/scripted_server.h"

#include <csignal>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/server_connection.h"

namespace testsupport {

using Kind = Script::Step::Kind;

// ---- Script -----------------------------------------------------------------

Script Script::FromText(std::string_view text)
{
    Script script;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 is a prefix test, and the space belongs to the prefix: "C: STAT"
        // expects "STAT", while "C:STAT" is reported as a bad line.
        if (line.rfind("C: ", 0) == 0) {
            script.C(line.substr(3));
        } else if (line.rfind("S: ", 0) == 0) {
            script.S(line.substr(3));
        } else if (!line.empty()) {
            ADD_FAILURE() << "script line is neither \"C: \" nor \"S: \": " << line;
        }
    }
    return script;
}

Script& Script::C(std::string line)
{
    steps_.push_back({Kind::kExpect, std::move(line), {}, Millis(0)});
    return *this;
}

Script& Script::S(std::string line) { return Send(std::move(line) + "\r\n"); }

Script& Script::Send(std::string bytes) { return SendInPieces(std::move(bytes), {}, Millis(0)); }

Script& Script::SendInPieces(std::string bytes, std::vector<std::size_t> sizes, Millis gap)
{
    steps_.push_back({Kind::kSend, std::move(bytes), std::move(sizes), gap});
    return *this;
}

Script& Script::SendBytewise(std::string bytes, Millis gap)
{
    // The last byte is left out of the sizes because SendPieces sends the rest by itself: "abc"
    // gives {1, 1} and then "c", with no gap after it. The test for empty keeps size() - 1 from
    // wrapping round to a huge count.
    std::vector<std::size_t> ones(bytes.empty() ? 0 : bytes.size() - 1, 1);
    return SendInPieces(std::move(bytes), std::move(ones), gap);
}

Script& Script::Pause(Millis length)
{
    steps_.push_back({Kind::kPause, {}, {}, length});
    return *this;
}

Script& Script::Silence()
{
    steps_.push_back({Kind::kSilence, {}, {}, Millis(0)});
    return *this;
}

Script& Script::Close()
{
    steps_.push_back({Kind::kClose, {}, {}, Millis(0)});
    return *this;
}

Script& Script::CloseAbruptly()
{
    steps_.push_back({Kind::kCloseAbruptly, {}, {}, Millis(0)});
    return *this;
}

Script& Script::Reset()
{
    steps_.push_back({Kind::kReset, {}, {}, Millis(0)});
    return *this;
}

Script& Script::NextConnection()
{
    steps_.push_back({Kind::kNextConnection, {}, {}, Millis(0)});
    return *this;
}

Script& Script::Append(const Script& more)
{
    steps_.insert(steps_.end(), more.steps_.begin(), more.steps_.end());
    return *this;
}

Script& Script::StartTls()
{
    steps_.push_back({Kind::kStartTls, {}, {}, Millis(0)});
    return *this;
}

Script& Script::AwaitClose()
{
    steps_.push_back({Kind::kAwaitClose, {}, {}, Millis(0)});
    return *this;
}

std::string Script::Describe(std::size_t index) const
{
    // Indexed by the value of Kind, so the order must match the enum; a new kind needs its name at
    // the same position here.
    static const char* const kNames[] = {"C: ", "S: ", "pause", "silence", "close", "close abruptly", "reset",
                                         "next connection", "start TLS", "await close"};
    const Step& s = steps_.at(index);
    std::string text = s.text;
    if (text.size() > 60) {
        text = text.substr(0, 60) + "…";
    }
    // Steps count from 1 in messages: index 1 of a script may read "step 2 (C: QUIT)".
    return "step " + std::to_string(index + 1) + " (" + kNames[static_cast<int>(s.kind)] + text + ")";
}

// ---- Server set-up ------------------------------------------------------------

namespace {

// Returns null after reporting a failure. Each check runs only if the ones before it passed, so a
// null ctx is not used.
SSL_CTX* MakeServerContext(const TlsServerOptions& o)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    bool ok = ctx != nullptr && SSL_CTX_use_certificate_chain_file(ctx, o.certFile.c_str()) == 1
              && SSL_CTX_use_PrivateKey_file(ctx, o.keyFile.c_str(), SSL_FILETYPE_PEM) == 1
              && SSL_CTX_check_private_key(ctx) == 1;
    if (ok && o.securityLevel >= 0) {
        SSL_CTX_set_security_level(ctx, o.securityLevel);
        // The level goes into the cipher string as well, for example "DEFAULT@SECLEVEL=0", so that
        // the list is chosen under the same level as the context.
        const std::string ciphers = "DEFAULT@SECLEVEL=" + std::to_string(o.securityLevel);
        ok = SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) == 1;
    }
    ok = ok && (o.minVersion == 0 || SSL_CTX_set_min_proto_version(ctx, o.minVersion) == 1)
         && (o.maxVersion == 0 || SSL_CTX_set_max_proto_version(ctx, o.maxVersion) == 1);
    if (!ok) {
        ADD_FAILURE() << "cannot set up the TLS test server with " << o.certFile;
        // Accepts null, so this also covers a failed SSL_CTX_new. Clearing the error queue keeps
        // these errors out of later OpenSSL calls on the same thread, which is the test's own.
        SSL_CTX_free(ctx);
        ERR_clear_error();
        return nullptr;
    }
    return ctx;
}

// The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
// back. `port` is set only on success; on failure the result is -1, which makes Run return at
// once.
int ListenOnLoopback(std::uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The server thread never dies of SIGPIPE when a client has gone: the signal
// stays pending on this thread and the write reports EPIPE.
void BlockSigpipeInThisThread()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

} // namespace

ScriptedServer::ScriptedServer(Script script, std::optional<TlsServerOptions> tls) : script_(std::move(script))
{
    if (tls) {
        tlsContext_ = MakeServerContext(*tls);
        implicitTls_ = tls->implicit;
    }
    listenFd_ = ListenOnLoopback(port_);
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make the stop pipe";
    }
    // Started last, because Run uses the context, the listening socket and the stop pipe without a
    // lock. The socket already listens here, so a client may connect as soon as the constructor
    // returns.
    thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer()
{
    const char stop = 1;
    // Nobody reads this byte, so the pipe stays readable and every later poll on it reports the
    // stop too. The descriptors are closed after the join, since the thread still polls them until
    // then.
    [[maybe_unused]] const ssize_t n = write(stopPipe_[1], &stop, 1);
    thread_.join();
    for (const int fd : {listenFd_, stopPipe_[0], stopPipe_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    SSL_CTX_free(tlsContext_);
}

// ---- Server thread --------------------------------------------------------------

void ScriptedServer::Run()
{
    BlockSigpipeInThisThread();
    while (listenFd_ >= 0) {
        pollfd p[2] = {{stopPipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 || p[0].revents != 0) {
            return;
        }
        // The listening socket is non-blocking, so a client that vanished between poll and accept
        // gives an error and another round, not a hang. Serve finishes with one connection before
        // the next is accepted; others wait in the backlog.
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            Serve(fd);
        }
    }
}

void ScriptedServer::Serve(int fd)
{
    std::size_t index;
    {
        const std::lock_guard lock(mutex_);
        index = connections_.size();
        // The record is added before the handshake, so connections that fail it are counted too.
        // This thread alone appends, one connection at a time, which is why other methods may take
        // connections_.back() as the current one.
        connections_.emplace_back();
    }
    ServerIo conn(fd, implicitTls_ ? tlsContext_ : nullptr, stopPipe_[0]);
    // Filled outside the lock, because a handshake can wait for seconds and the test side must
    // still get at mutex_.
    ConnectionRecord tlsRecord;
    const bool ready = tlsContext_ == nullptr || !implicitTls_ || conn.Handshake(tlsRecord);
    {
        const std::lock_guard lock(mutex_);
        ConnectionRecord& r = connections_[index];
        r.tlsHandshakeOk = tlsRecord.tlsHandshakeOk;
        r.serverName = tlsRecord.serverName;
        r.cipher = tlsRecord.cipher;
        r.tlsError = tlsRecord.tlsError;
    }
    // Half a line left over from the previous connection must not be joined to the first line of
    // this one.
    pendingLines_.clear();
    // A failed handshake plays no step: nextStep_ stays where it is and the same step is tried on
    // the next connection.
    const End end = ready ? PlaySteps(conn) : End::kNext;
    if (end == End::kScriptDone) {
        DrainUntilClosed(conn, true);
    }
    // Does nothing if a step has closed the connection already. It comes before `ended` is set, so
    // a test woken by that finds the socket closed.
    conn.Close(Kind::kCloseAbruptly);
    const std::lock_guard lock(mutex_);
    connections_[index].ended = true;
    changed_.notify_all();
}

// Plays steps until one ends the connection, fails, or the script or the server stops. With C, S,
// NextConnection, C, S the first connection returns kNext with nextStep_ at 3, and the second
// starts from there. Once aborted_ is set, later connections get no steps and are closed.
ScriptedServer::End ScriptedServer::PlaySteps(ServerIo& conn)
{
    for (;;) {
        std::size_t index;
        {
            const std::lock_guard lock(mutex_);
            if (aborted_ || nextStep_ >= script_.Steps().size()) {
                return aborted_ ? End::kAborted : End::kScriptDone;
            }
            index = nextStep_;
        }
        // Read without the lock, since script_ does not change after the constructor.
        const Script::Step& step = script_.Steps()[index];
        const bool ok = PlayStep(conn, step, index);
        {
            const std::lock_guard lock(mutex_);
            // A failed step counts as played as well; aborted_ is what tells the two apart.
            ++nextStep_;
            aborted_ = aborted_ || !ok;
            changed_.notify_all();
        }
        if (!ok || conn.Stopped()) {
            return ok ? End::kStopped : End::kAborted;
        }
        // These four kinds leave the connection open. Another kind that should do so must be added
        // here, or the step after it would wait for a new connection.
        if (step.kind != Kind::kExpect && step.kind != Kind::kSend && step.kind != Kind::kPause
            && step.kind != Kind::kStartTls) {
            return End::kNext;
        }
    }
}

bool ScriptedServer::PlayStep(ServerIo& conn, const Script::Step& step, std::size_t index)
{
    switch (step.kind) {
    case Kind::kExpect:
        return Expect(conn, step.text, index);
    case Kind::kSend:
        // A send cut short because the server is stopping is no fault of the client, so it passes
        // without a message.
        if (SendPieces(conn, step) || conn.Stopped()) {
            return true;
        }
        Fail(script_.Describe(index) + ": the client went away before all of it was sent");
        return false;
    case Kind::kPause:
        return conn.Pause(step.gap);
    case Kind::kSilence:
    case Kind::kNextConnection:
        DrainUntilClosed(conn, true);
        return true;
    case Kind::kAwaitClose:
        DrainUntilClosed(conn, false);
        return true;
    case Kind::kStartTls:
        if (StartTls(conn)) {
            return true;
        }
        Fail(script_.Describe(index) + ": the TLS handshake failed");
        return false;
    default:
        // Handles kClose, kCloseAbruptly and kReset; ServerIo::Close tells them apart.
        conn.Close(step.kind);
        return true;
    }
}

bool ScriptedServer::StartTls(ServerIo& conn)
{
    ConnectionRecord record;
    // Bytes already read past the STLS line cannot be given back to OpenSSL, which reads from the
    // socket. If "STLS\r\nCAPA\r\n" arrives in one read, "CAPA\r\n" is still pending here and the
    // handshake is refused.
    const bool ok = !pendingLines_.empty() ? false : conn.StartTls(tlsContext_, record);
    const std::lock_guard lock(mutex_);
    ConnectionRecord& r = connections_.back();
    r.tlsHandshakeOk = record.tlsHandshakeOk;
    r.serverName = record.serverName;
    r.cipher = record.cipher;
    r.tlsError = pendingLines_.empty() ? record.tlsError : "the client sent bytes before its handshake";
    return ok;
}

bool ScriptedServer::SendPieces(ServerIo& conn, const Script::Step& step)
{
    std::string_view rest = step.text;
    for (const std::size_t size : step.sizes) {
        // substr stops at the end of the text, so sizes may add up to more than there is:
        // "+OK\r\n" with {2, 10} goes out as "+O" and "K\r\n", and the last Write has nothing to
        // send.
        const std::string_view piece = rest.substr(0, size);
        rest.remove_prefix(piece.size());
        if (!conn.Write(piece) || !conn.Pause(step.gap)) {
            return false;
        }
    }
    return conn.Write(rest);
}

// Takes one line from pendingLines_, reading more until a CR LF is there. Further lines from the
// same read stay pending for the next step, so a client may send several commands at once. The
// line must match exactly, case included.
bool ScriptedServer::Expect(ServerIo& conn, const std::string& line, std::size_t index)
{
    for (;;) {
        const std::size_t end = pendingLines_.find("\r\n");
        if (end != std::string::npos) {
            const std::string got = pendingLines_.substr(0, end);
            pendingLines_.erase(0, end + 2);
            {
                const std::lock_guard lock(mutex_);
                // Recorded before it is compared, so a wrong line also shows up in ClientLines().
                connections_.back().clientLines.push_back(got);
            }
            if (got == line) {
                return true;
            }
            Fail(script_.Describe(index) + ": the client sent \"" + got + "\"");
            return false;
        }
        // The timeout bounds each read, not the whole line: a client that trickles bytes starts it
        // anew every time.
        const ServerIo::Read r = conn.ReadSome(pendingLines_, kStepTimeout);
        if (r == ServerIo::Read::kStopped) {
            return false;
        }
        if (r != ServerIo::Read::kData) {
            Fail(script_.Describe(index) + (r == ServerIo::Read::kClosed ? ": the client closed the connection instead"
                                                                        : ": the client sent nothing in time"));
            return false;
        }
    }
}

// Keeps reading until the client closes; every whole line here is one the
// script did not expect.
void ScriptedServer::DrainUntilClosed(ServerIo& conn, bool unexpected)
{
    for (;;) {
        // Lines may already be waiting behind the last expected one, so they are stored before the
        // first read.
        StoreLines(pendingLines_, unexpected);
        const ServerIo::Read r = conn.ReadSome(pendingLines_, kStepTimeout);
        if (r == ServerIo::Read::kTimeout) {
            Fail("the client kept the connection open without closing it");
        }
        if (r != ServerIo::Read::kData) {
            StoreLines(pendingLines_, unexpected);
            return;
        }
    }
}

void ScriptedServer::StoreLines(std::string& pending, bool unexpected)
{
    for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        {
            const std::lock_guard lock(mutex_);
            connections_.back().clientLines.push_back(line);
        }
        // mutex_ is released by now because Fail locks it again, and a std::mutex must not be
        // locked twice by one thread.
        if (unexpected) {
            Fail("the client sent an unexpected line \"" + line + "\"");
        }
    }
}

// Queues the message instead of raising it here: EXPECT_NONFATAL_FAILURE catches failures of the
// calling thread only. The caller must not hold mutex_.
void ScriptedServer::Fail(std::string message)
{
    const std::lock_guard lock(mutex_);
    failures_.push_back(std::move(message));
}

// ---- Test side ------------------------------------------------------------------

void ScriptedServer::ExpectComplete(Millis timeout)
{
    std::unique_lock lock(mutex_);
    const bool done = changed_.wait_for(lock, timeout, [this] {
        // An abort ends the wait early, as no more steps will be played. An empty script without
        // any client is complete at once.
        const bool played = aborted_ || nextStep_ >= script_.Steps().size();
        return played && (connections_.empty() || connections_.back().ended);
    });
    for (const std::string& f : failures_) {
        ADD_FAILURE() << "scripted server: " << f;
    }
    // Emptied so that a second call does not report the same mismatches again.
    failures_.clear();
    if (!aborted_ && nextStep_ < script_.Steps().size()) {
        ADD_FAILURE() << "scripted server: the script stopped at " << script_.Describe(nextStep_) << " of "
                      << script_.Steps().size();
    } else if (!done) {
        ADD_FAILURE() << "scripted server: the client did not close the connection";
    }
}

ConnectionRecord ScriptedServer::Connection(std::size_t index, Millis timeout)
{
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout,
                           [&] { return index < connections_.size() && connections_[index].ended; })) {
        ADD_FAILURE() << "scripted server: connection " << index << " did not end in time";
        // After a timeout the caller still gets what has been recorded so far, or an empty record
        // if there was no such connection.
        return index < connections_.size() ? connections_[index] : ConnectionRecord{};
    }
    return connections_[index];
}

std::size_t ScriptedServer::ConnectionCount() const
{
    const std::lock_guard lock(mutex_);
    return connections_.size();
}

std::vector<std::string> ScriptedServer::ClientLines() const
{
    const std::lock_guard lock(mutex_);
    std::vector<std::string> all;
    for (const ConnectionRecord& c : connections_) {
        all.insert(all.end(), c.clientLines.begin(), c.clientLines.end());
    }
    return all;
}

} // namespace testsupport
