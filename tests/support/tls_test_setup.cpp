/*
 * Creates the test certificates on first use, has OpenSSL trust their CA, and keeps issued server
 * certificates by name, so a repeated name gets its first certificate whatever the new request
 * says.
 */
#include "tests/support/tls_test_setup.h"

#include <cstdlib>
#include <map>

namespace testsupport {

TestPki& SharedPki()
{
    static TestPki pki;
    // Runs after pki exists, since it needs the CA's path.
    static const bool trusted = setenv("SSL_CERT_FILE", pki.TrustedCaFile().c_str(), 1) == 0;
    (void)trusted;
    return pki;
}

TlsServerOptions ServerWith(const std::string& name, const CertRequest& request)
{
    static std::map<std::string, CertFiles> issued;
    auto it = issued.find(name);
    if (it == issued.end()) {
        it = issued.emplace(name, SharedPki().Issue(name, request)).first;
    }
    TlsServerOptions options;
    options.certFile = it->second.certFile;
    options.keyFile = it->second.keyFile;
    return options;
}

TlsServerOptions TrustedLocalhostServer()
{
    return ServerWith("localhost", CertRequest{{"localhost"}, {"127.0.0.1"}});
}

} // namespace testsupport
