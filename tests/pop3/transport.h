#pragma once
// One test client over either transport, so the same cases run over the
// plain connection and over TLS against a matching scripted server.

#include <cstdint>
#include <memory>
#include <string>

#include "base/text_lines.h"
#include "pop3/connection.h"
#include "pop3/tls.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/scripted_server.h"

namespace pop3test {

enum class Wire { kPlain, kTls };
const char* WireName(Wire wire);

class Transport {
public:
    // `interrupt` (may be null) is asked at every wait of the connection.
    explicit Transport(Wire wire, pop3::Interrupt* interrupt = nullptr) : wire_(wire), conn_(interrupt) {}
    ~Transport() { Close(); }
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // A scripted server speaking this transport (TLS with the trusted
    // localhost certificate).
    std::unique_ptr<testsupport::ScriptedServer> Serve(testsupport::Script script) const;

    // SockOpen (+ SslInit/SslOpen for TLS) to host:port; false on any failure.
    bool Open(const std::string& host, std::uint16_t port);
    // Connection::Exchange with the command's limits; `answer` := what
    // arrived, whether the exchange succeeded or not.
    pop3::Result Exchange(std::string& answer, const std::string& command, pop3::AnswerKind kind);
    // pop3::Command and pop3::CommandLines, as the sessions call them.
    bool Command(const std::string& command, std::string& answer);
    bool CommandLines(const std::string& command, base::TextLines& lines);
    // SslClose (TLS) and SockClose; nothing when not open.
    void Close();

    pop3::Connection& Conn() { return conn_; }

    testsupport::RecordingFeedback ui;

private:
    Wire wire_;
    pop3::Connection conn_;
};

} // namespace pop3test
