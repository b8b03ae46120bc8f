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
    sock_ = pop3::SockOpen(ui, host, port);
    if (sock_ < 0) {
        return false;
    }
    if (wire_ == Wire::kTls && !pop3::SslOpen(ui, sock_, host, tls_)) {
        Close();
        return false;
    }
    return true;
}

std::int32_t Transport::SendRecv(std::string& answer, std::string command, std::string terminator)
{
    return wire_ == Wire::kPlain ? pop3::SockSendRecv(sock_, answer, std::move(command), std::move(terminator))
                                 : pop3::SslSendRecv(tls_.ssl, answer, std::move(command), std::move(terminator));
}

bool Transport::Command(const std::string& command, std::string& answer)
{
    return wire_ == Wire::kPlain ? pop3::SockCommand(sock_, command, answer)
                                 : pop3::SslCommand(tls_.ssl, command, answer);
}

bool Transport::CommandLines(const std::string& command, base::TextLines& lines)
{
    return wire_ == Wire::kPlain ? pop3::SockCommandLines(sock_, command, lines)
                                 : pop3::SslCommandLines(tls_.ssl, command, lines);
}

void Transport::Close()
{
    if (tls_.ssl != nullptr || tls_.ctx != nullptr) {
        pop3::SslClose(tls_);
    }
    if (sock_ >= 0) {
        pop3::SockClose(ui, sock_);
        sock_ = -1;
    }
}

} // namespace pop3test
