#include "tests/pop3/transport.h"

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
        Close();
        return false;
    }
    return true;
}

// The Sock and Ssl names run the same exchange (the connection knows its
// transport); each wire still calls the names its sessions use.
std::int32_t Transport::SendRecv(std::string& answer, std::string command, std::string terminator)
{
    return wire_ == Wire::kPlain ? pop3::SockSendRecv(conn_, answer, std::move(command), std::move(terminator))
                                 : pop3::SslSendRecv(conn_, answer, std::move(command), std::move(terminator));
}

bool Transport::Command(const std::string& command, std::string& answer)
{
    return wire_ == Wire::kPlain ? pop3::SockCommand(conn_, command, answer)
                                 : pop3::SslCommand(conn_, command, answer);
}

bool Transport::CommandLines(const std::string& command, base::TextLines& lines)
{
    return wire_ == Wire::kPlain ? pop3::SockCommandLines(conn_, command, lines)
                                 : pop3::SslCommandLines(conn_, command, lines);
}

void Transport::Close()
{
    if (conn_.Tls()) {
        pop3::SslClose(conn_);
    }
    if (conn_.IsOpen()) {
        pop3::SockClose(ui, conn_);
    }
}

} // namespace pop3test
