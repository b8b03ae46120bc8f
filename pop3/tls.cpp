#include "pop3/tls.h"

#include <fcntl.h>
#include <arpa/inet.h>

#include "pop3/exchange.h"
#include "pop3/exchange_loop.h"
#include "pop3/openssl_loader.h"
#include "pop3/tls_channel.h"

namespace pop3 {

namespace {

constexpr std::string_view kStatusInit = "SSL の初期化";
constexpr std::string_view kStatusConnecting = "Connecting (SSL)";
constexpr std::string_view kStatusCipher = "SSL暗号化の種類: ";
constexpr std::string_view kErrorUnavailable = "OpenSSL が利用できません";
constexpr std::string_view kErrorOptions = "SSL_Stx_Ctrl";
constexpr std::string_view kErrorContext = "SSL_CTX_new";
constexpr std::string_view kErrorTrustStore = "SSL_CTX_set_default_verify_paths";
constexpr std::string_view kErrorConnection = "SSL_new";
constexpr std::string_view kErrorServerName = "SSL_set1_host";
constexpr std::string_view kErrorSetFd = "OpenSSL.SslSetFd";
constexpr std::string_view kErrorConnect = "OpenSSL.SslConnect";

// Over TLS any answer beginning with "+" is a success, multi-line ones too.
constexpr detail::AnswerRule kSingleLineRule{kSingleLineTerminator, "+"};
constexpr detail::AnswerRule kMultiLineRule{kMultiLineTerminator, "+"};

bool IsIpLiteral(const std::string& host)
{
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The certificate must name `host`: an address check for an IP literal (which
// is never sent as a server name), else a host name check plus SNI.
bool SetPeerName(const detail::OpenSslApi& api, SSL* ssl, const std::string& host)
{
    if (IsIpLiteral(host)) {
        return api.X509_VERIFY_PARAM_set1_ip_asc(api.SSL_get0_param(ssl), host.c_str()) == 1;
    }
    return api.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                        const_cast<char*>(host.c_str())) == 1
           && api.SSL_set1_host(ssl, host.c_str()) == 1;
}

// A context that accepts TLS 1.2 or later and only a server that the system's
// trust store vouches for. Reports the options notice itself (code 0).
std::string_view MakeContext(const detail::OpenSslApi& api, Feedback& ui, SslSession& s)
{
    s.ctx = api.SSL_CTX_new(api.TLS_client_method());
    if (s.ctx == nullptr) {
        return kErrorContext;
    }
    if (api.SSL_CTX_ctrl(s.ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) == 0) {
        ui.ShowFailure(kErrorOptions, {}, false);
    }
    api.SSL_CTX_set_verify(s.ctx, SSL_VERIFY_PEER, nullptr);
    return api.SSL_CTX_set_default_verify_paths(s.ctx) == 1 ? std::string_view{} : kErrorTrustStore;
}

bool MakeNonBlocking(int sock)
{
    const int flags = fcntl(sock, F_GETFL);
    return flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The set-up steps in order; the label of the failed step, empty on success.
std::string_view SetUp(const detail::OpenSslApi& api, Feedback& ui, int sock, const std::string& host,
                       SslSession& s)
{
    if (const std::string_view failed = MakeContext(api, ui, s); !failed.empty()) {
        return failed;
    }
    s.ssl = api.SSL_new(s.ctx);
    if (s.ssl == nullptr) {
        return kErrorConnection;
    }
    if (!SetPeerName(api, s.ssl, host)) {
        return kErrorServerName;
    }
    if (!MakeNonBlocking(sock) || api.SSL_set_fd(s.ssl, sock) == 0) {
        return kErrorSetFd;
    }
    ui.ShowStatus(kStatusConnecting);
    return detail::TlsHandshake(api, s.ssl) ? std::string_view{} : kErrorConnect;
}

template <typename Store>
bool Command(SSL* ssl, const std::string& command, const detail::AnswerRule& rule, Store store)
{
    const detail::OpenSslApi* api = detail::LoadedOpenSsl();
    if (api == nullptr || ssl == nullptr) {
        return false;
    }
    detail::TlsChannel channel(*api, ssl);
    std::optional<std::string> t = detail::RunCommand(channel, command, rule);
    if (t) {
        store(std::move(*t));
    }
    return t.has_value();
}

} // namespace

bool SslInit(Feedback& ui)
{
    ui.ShowStatus(kStatusInit);
    if (detail::LoadOpenSsl() != nullptr) {
        return true;
    }
    ui.ShowFailure(kErrorUnavailable, {}, true);
    return false;
}

bool SslOpen(Feedback& ui, int sock, const std::string& host, SslSession& out)
{
    const detail::OpenSslApi* api = detail::LoadedOpenSsl();
    if (api == nullptr) {
        ui.ShowFailure(kErrorUnavailable, {}, true);
        return false;
    }
    SslSession s;
    if (const std::string_view failed = SetUp(*api, ui, sock, host, s); !failed.empty()) {
        ui.ShowFailure(failed, {}, true);
        SslClose(s);
        api->ERR_clear_error();
        return false;
    }
    const char* cipher = api->SSL_CIPHER_get_name(api->SSL_get_current_cipher(s.ssl));
    ui.ShowStatus(std::string(kStatusCipher) + cipher);
    out = s;
    return true;
}

void SslClose(SslSession& session)
{
    const detail::OpenSslApi* api = detail::LoadedOpenSsl();
    if (api != nullptr) {
        api->SSL_free(session.ssl);
        api->SSL_CTX_free(session.ctx);
    }
    session = {};
}

std::int32_t SslSendRecv(SSL* ssl, std::string& answer, std::string command, std::string terminator)
{
    const detail::OpenSslApi* api = detail::LoadedOpenSsl();
    if (api == nullptr || ssl == nullptr) {
        return -1;
    }
    detail::TlsChannel channel(*api, ssl);
    return detail::Exchange(channel, answer, std::move(command), terminator);
}

bool SslCommand(SSL* ssl, const std::string& command, std::string& answer)
{
    return Command(ssl, command, kSingleLineRule, [&](std::string t) { answer = std::move(t); });
}

bool SslCommandLines(SSL* ssl, const std::string& command, base::TextLines& lines)
{
    return Command(ssl, command, kMultiLineRule,
                                    [&](std::string t) { lines.SetText(std::move(t)); });
}

} // namespace pop3
