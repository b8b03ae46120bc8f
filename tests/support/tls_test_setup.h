#pragma once
// Process-wide TLS test set-up: one test PKI whose CA this process trusts
// (through the standard SSL_CERT_FILE variable), and ready-made server options.

#include "tests/support/scripted_server.h"
#include "tests/support/test_pki.h"

namespace testsupport {

// The first call makes the certificates and sets SSL_CERT_FILE to the trusted CA.
TestPki& SharedPki();

// A server certificate from the trusted CA for "localhost" and 127.0.0.1.
TlsServerOptions TrustedLocalhostServer();

// A server certificate issued as `request` says (files named after `name`; made once).
TlsServerOptions ServerWith(const std::string& name, const CertRequest& request);

} // namespace testsupport
