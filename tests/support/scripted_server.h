#pragma once
// A scripted POP3 server on 127.0.0.1 for tests: it listens on an ephemeral
// port, plays a script of expected client lines ("C:") and replies ("S:") with
// fault hooks, records what the client sent, and reports every mismatch
// through GoogleTest failures (never an abort). Plain TCP or TLS.
//
//   testsupport::ScriptedServer server(testsupport::Script::FromText(
//       "S: +OK ready\n"
//       "C: STAT\n"
//       "S: +OK 2 320\n"));
//   ... connect to 127.0.0.1:server.Port(), talk, close ...
//   server.ExpectComplete();
//
// For TLS pass the server's certificate, e.g. TrustedLocalhostServer() from
// tls_test_setup.h (which also makes this process trust the test CA), and
// connect by "localhost" or "127.0.0.1".

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/types.h>

namespace testsupport {

using Millis = std::chrono::milliseconds;
class ServerIo;

// What the server does, in order. Steps run across connections: after a step
// that ends a connection (Close, CloseAbruptly, Reset, NextConnection) the
// following steps play on the next connection the client makes.
class Script {
public:
    struct Step {
        enum class Kind {
            kExpect, kSend, kPause, kSilence, kClose, kCloseAbruptly, kReset, kNextConnection, kStartTls, kAwaitClose
        };
        Kind kind;
        std::string text;               // kExpect: the line; kSend: the bytes
        std::vector<std::size_t> sizes; // kSend: piece sizes (the rest goes last)
        Millis gap{0};                  // kSend: pause between pieces; kPause: length
    };

    // One step per text line: "C: line" expects that line from the client,
    // "S: line" sends the line + CR LF. Empty lines are skipped.
    static Script FromText(std::string_view text);

    Script& C(std::string line);       // the client must send `line` (without CR LF)
    Script& S(std::string line);       // send `line` + CR LF
    Script& Send(std::string bytes);   // send the bytes as they are, at once
    // Send `bytes` as pieces of the given sizes, `gap` apart; the rest last.
    Script& SendInPieces(std::string bytes, std::vector<std::size_t> sizes, Millis gap);
    // Send `bytes` one byte at a time, `gap` apart (so each piece is a receive).
    Script& SendBytewise(std::string bytes, Millis gap = Millis(5));
    Script& Pause(Millis length);
    // Send nothing more; hold the connection until the client closes it.
    Script& Silence();
    Script& Close();         // close the connection (over TLS after a closing alert)
    Script& CloseAbruptly(); // over TLS: close without the closing alert
    Script& Reset();         // close with a TCP reset
    // Wait for the client to close, then play the rest on the next connection.
    Script& NextConnection();
    // The server's half of a TLS handshake on this connection (after "+OK" to
    // STLS); needs a server made with TlsServerOptions::implicit false. Later
    // steps play over TLS.
    Script& StartTls();
    // As NextConnection, but what the client sends meanwhile is recorded, not
    // a failure (e.g. a TLS handshake sent to a plain POP3 server).
    Script& AwaitClose();

    // The steps of `more`, after these.
    Script& Append(const Script& more);

    const std::vector<Step>& Steps() const { return steps_; }
    std::string Describe(std::size_t index) const;

private:
    std::vector<Step> steps_;
};

// A TLS server's certificate, key and protocol limits.
struct TlsServerOptions {
    std::string certFile;   // PEM, the leaf first (a chain may follow)
    std::string keyFile;    // PEM
    int minVersion = 0;     // TLS1_VERSION ...; 0 leaves the library's default
    int maxVersion = 0;
    int securityLevel = -1; // -1 leaves the default; 0 lets old protocols through
    bool implicit = true;   // handshake at once; false: only at a StartTls() step
};

// What the server saw on one connection.
struct ConnectionRecord {
    std::vector<std::string> clientLines; // every line the client sent, without CR LF
    bool tlsHandshakeOk = false;          // TLS only
    std::string serverName;               // TLS: the SNI the client sent, "" for none
    std::string cipher;                   // TLS: the negotiated cipher's name
    std::string tlsError;                 // TLS: why the handshake failed
    bool ended = false;
};

class ScriptedServer {
public:
    explicit ScriptedServer(Script script, std::optional<TlsServerOptions> tls = std::nullopt);
    ~ScriptedServer(); // stops the server thread and closes everything
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return port_; }

    // Waits (at most `timeout`) until every step has been played and the last
    // connection has ended, then reports mismatches, unexpected client lines
    // and unplayed steps as GoogleTest failures.
    void ExpectComplete(Millis timeout = Millis(15000));

    // Waits (at most `timeout`) until connection `index` (0 = the first) has
    // ended and returns what was seen on it; a failure when it has not.
    ConnectionRecord Connection(std::size_t index, Millis timeout = Millis(15000));

    std::size_t ConnectionCount() const;
    std::vector<std::string> ClientLines() const; // over all connections

    // Bound on every wait of the server for the client (a line, a handshake).
    static constexpr Millis kStepTimeout{15000};

private:
    enum class End { kScriptDone, kNext, kAborted, kStopped };

    void Run();
    void Serve(int fd);
    End PlaySteps(ServerIo& conn);
    bool PlayStep(ServerIo& conn, const Script::Step& step, std::size_t index);
    bool StartTls(ServerIo& conn);
    bool SendPieces(ServerIo& conn, const Script::Step& step);
    bool Expect(ServerIo& conn, const std::string& line, std::size_t index);
    void DrainUntilClosed(ServerIo& conn, bool unexpected);
    void StoreLines(std::string& pending, bool unexpected);
    void Fail(std::string message);

    Script script_;
    SSL_CTX* tlsContext_ = nullptr;
    bool implicitTls_ = true;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t nextStep_ = 0;  // guarded
    bool aborted_ = false;      // guarded
    std::vector<ConnectionRecord> connections_; // guarded
    std::vector<std::string> failures_;         // guarded
    std::string pendingLines_;  // server thread only: bytes of a line not yet complete
    std::thread thread_;
};

} // namespace testsupport
