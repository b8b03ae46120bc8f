#pragma once
// TLS over a connected socket: context, verification, connection object,
// handshake, and the facts of a failed one.

#include <memory>
#include <string>

#include "pop3/channel.h"
#include "pop3/openssl_loader.h"
#include "pop3/result.h"
#include "pop3/wait.h"

namespace pop3 {
class Feedback;
}

namespace pop3::detail {

// The TLS objects of one connection; freed connection object first, then
// the context.
struct TlsObjects {
    const OpenSslApi* api = nullptr;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    TlsObjects() = default;
    TlsObjects(const TlsObjects&) = delete;
    TlsObjects& operator=(const TlsObjects&) = delete;
    ~TlsObjects();
};

// Sets TLS up on `fd` for `host` (TLS 1.2 or later, the chain verified against
// the system's trust store, the certificate checked for `host`) and runs the
// handshake, showing Step::kTlsConnect and then Step::kCipher through `ui`.
// kTls with the failed step's label ("SSL_CTX_new", "SSL_new",
// "SSL_set1_host", "SSL_CTX_set_default_verify_paths", "OpenSSL.SslSetFd",
// "OpenSSL.SslConnect") and what the handshake saw (Result::tls);
// kTlsUnavailable without a loaded library; kCancelled.
Result StartTls(Feedback& ui, int fd, const std::string& host, Interrupt* interrupt, std::unique_ptr<TlsObjects>& out);

// The exchange channel over an established connection.
std::unique_ptr<Channel> MakeTlsChannel(TlsObjects& tls);

// "TLSv1.3 TLS_AES_256_GCM_SHA384, certificate subject ..., issuer ...".
std::string DescribeTls(const TlsObjects& tls);

} // namespace pop3::detail
