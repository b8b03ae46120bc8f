/*
 * Confines the choice between plain and TLS to Serve and Open; later exchanges use conn_ without
 * consulting wire_. Open must succeed before any command is sent. Close asks the connection what
 * is still up, so it may follow a failed Open or an earlier Close, as happens when the destructor
 * runs.
 */
#include "tests/pop3/transport.h"

#include "pop3/command.h"
#include "pop3/plain.h"
#include "tests/support/tls_test_setup.h"

namespace pop3test {

const char* WireName(Wire wire) { return wire == Wire::kPlain ? "Plain" : "Tls"; }

std::unique_ptr<testsupport::ScriptedServer> Transport::Serve(testsupport::Script script) const
{
    if (wire_ == Wire::kPlain) {
        return std::make_unique<testsupport::ScriptedServer>(std::move(script));
    }
    return std::make_unique<testsupport::ScriptedServer>(std::move(script), testsupport::TrustedLocalhostServer());
}

bool Transport::Open(const std::string& host, std::uint16_t port)
{
    if (wire_ == Wire::kTls && !pop3::SslInit(ui)) {
        return false;
    }
    if (!pop3::SockOpen(ui, conn_, host, port)) {
        return false;
    }
    if (wire_ == Wire::kTls && !pop3::SslOpen(ui, conn_, host)) {
        // The socket is already open when the handshake fails, so it is closed here and a failed
        // Open leaves no connection behind.
        Close();
        return false;
    }
    return true;
}

pop3::Result Transport::Exchange(std::string& answer, const std::string& command, pop3::AnswerKind kind)
{
    pop3::StringSink sink;
    pop3::Result r = conn_.Exchange(command, kind, sink, pop3::LimitsFor(command, kind));
    answer = std::move(sink.text);
    return r;
}

// The same calls on both wires: the connection knows its transport.
bool Transport::Command(const std::string& command, std::string& answer)
{
    return pop3::Command(conn_, command, answer).ok();
}

bool Transport::CommandLines(const std::string& command, base::TextLines& lines)
{
    return pop3::CommandLines(conn_, command, lines).ok();
}

void Transport::Close()
{
    // TLS goes first because its closing message travels over the socket.
    if (conn_.Tls()) {
        pop3::SslClose(conn_);
    }
    if (conn_.IsOpen()) {
        pop3::SockClose(ui, conn_);
    }
}

} // namespace pop3test
