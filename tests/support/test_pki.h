#pragma once
// Test certificates made on the spot in a temporary directory: one CA that
// the tests trust (point SSL_CERT_FILE at TrustedCaFile()), one that nobody
// trusts, and server certificates issued by either. Throws std::runtime_error
// when OpenSSL cannot make them; the directory goes with the object.

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct CertRequest {
    std::vector<std::string> dnsNames;    // subjectAltName DNS entries; the first is also the CN
    std::vector<std::string> ipAddresses; // subjectAltName IP entries ("127.0.0.1", "::1")
    bool expired = false;                 // valid until yesterday
    bool untrustedIssuer = false;         // issued by the CA nobody trusts
    bool notYetValid = false;             // valid from tomorrow on
    bool selfSigned = false;              // signed with its own key, no CA at all
};

struct CertFiles {
    std::string certFile; // PEM: the server certificate
    std::string keyFile;  // PEM: its private key
};

class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& TrustedCaFile() const { return trustedCaFile_; }
    // Issues a server certificate; `name` names its files.
    CertFiles Issue(const std::string& name, const CertRequest& request);

private:
    struct Authority;
    std::string dir_;
    std::string trustedCaFile_;
    std::unique_ptr<Authority> trusted_;
    std::unique_ptr<Authority> untrusted_;
};

} // namespace testsupport
