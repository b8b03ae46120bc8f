/*
 * Makes throwaway certificate authorities and server certificates and writes them as PEM files
 * into a temporary directory that goes away with the TestPki. The constructor sets up two
 * authorities, and Issue builds, signs and stores a leaf under one of them or under its own key.
 * Failed checks throw, and the smart pointers free the OpenSSL objects on the way out.
 */
#include "tests/support/test_pki.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testsupport {

namespace {

struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* x) const { X509_free(x); }
    void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;

void Check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string("test certificates: ") + what + " failed");
    }
}

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "EVP_EC_gen");
    return key;
}

// `value` uses the syntax of OpenSSL's configuration files, such as "critical,CA:TRUE". The
// context names issuer and subject because the key identifier extensions are worked out from those
// certificates.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "adding an extension");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// An unsigned certificate for `key` named `commonName`, valid from `fromDays`
// to `toDays` (relative to now).
CertPtr NewCert(const std::string& commonName, EVP_PKEY* key, long fromDays, long toDays)
{
    // Shared by all calls in the process, so certificates under the same issuer name get different
    // serial numbers.
    static long serial = 1;
    CertPtr cert(X509_new());
    Check(cert != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1, "X509_new");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Days become seconds: -1 gives -86400, which is this time yesterday.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), toDays * 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_pubkey(cert.get(), key);
    return cert;
}

// Writes whichever of the two is not null. The key goes out unencrypted, as no cipher is given.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    BioPtr out(BIO_new_file(path.c_str(), "w"));
    Check(out != nullptr, "opening a PEM file");
    Check(cert == nullptr || PEM_write_bio_X509(out.get(), cert) == 1, "writing a certificate");
    Check(key == nullptr || PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
}

// Builds the value for the alternative names: "a.test" and "b.test" give "DNS:a.test,DNS:b.test",
// with any addresses after them. No names give an empty string.
std::string AltNames(const CertRequest& request)
{
    std::string names;
    for (const std::string& d : request.dnsNames) {
        names += (names.empty() ? "DNS:" : ",DNS:") + d;
    }
    for (const std::string& ip : request.ipAddresses) {
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    }
    return names;
}

} // namespace

struct TestPki::Authority {
    // Must stay ahead of `cert`: members are initialised in the order of declaration, and the
    // certificate is made from this key.
    KeyPtr key;
    CertPtr cert;

    explicit Authority(const std::string& name) : key(NewKey()), cert(NewCert(name, key.get(), -1, 30))
    {
        X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
        AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        // Issue copies this identifier into the certificates it signs, so the authority needs to
        // have it first.
        AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
        // Signing comes last because the signature covers the names and extensions set above.
        // X509_sign returns the signature's length, hence the test for more than 0.
        Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing a CA");
    }
};

TestPki::TestPki()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-pki-XXXXXX").string();
    // mkdtemp replaces the X's in place, so dir_ is taken from `pattern` only afterwards.
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    dir_ = pattern;
    trusted_ = std::make_unique<Authority>("Quorvane Test CA");
    untrusted_ = std::make_unique<Authority>("Untrusted Test CA");
    trustedCaFile_ = dir_ + "/trusted-ca.pem";
    // Only this authority is written to disk; the other one stays in memory, to sign certificates
    // that a client trusting this file must reject.
    WritePem(trustedCaFile_, trusted_->cert.get(), nullptr);
}

TestPki::~TestPki()
{
    std::error_code ignored;
    // The overload with an error code does not throw when removal fails, which a destructor must
    // not do.
    std::filesystem::remove_all(dir_, ignored);
}

CertFiles TestPki::Issue(const std::string& name, const CertRequest& request)
{
    const Authority& ca = request.untrustedIssuer ? *untrusted_ : *trusted_;
    KeyPtr key = NewKey();
    const std::string commonName = request.dnsNames.empty() ? name : request.dnsNames.front();
    // `expired` wins over `notYetValid`. The spans in days are -10 to -1 for expired, 1 to 30 for
    // not yet valid, and -1 to 30 otherwise.
    const long fromDays = request.expired ? -10 : request.notYetValid ? 1 : -1;
    const long toDays = request.expired ? -1 : 30;
    CertPtr cert = NewCert(commonName, key.get(), fromDays, toDays);
    // A self-signed certificate names itself as issuer, and `untrustedIssuer` then has no effect.
    X509* issuer = request.selfSigned ? cert.get() : ca.cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    // A self-signed leaf gets no subject key identifier here, so there would be none for "keyid"
    // to copy.
    if (!request.selfSigned) {
        AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid");
    }
    if (const std::string alt = AltNames(request); !alt.empty()) {
        AddExtension(cert.get(), issuer, NID_subject_alt_name, alt);
    }
    // Has to be the key of the issuer named above, or the signature would not verify against it.
    EVP_PKEY* signer = request.selfSigned ? key.get() : ca.key.get();
    Check(X509_sign(cert.get(), signer, EVP_sha256()) > 0, "signing a certificate");
    // `name` becomes the file name, so issuing the same name again overwrites the earlier pair.
    CertFiles files{dir_ + "/" + name + ".crt", dir_ + "/" + name + ".key"};
    WritePem(files.certFile, cert.get(), nullptr);
    WritePem(files.keyFile, nullptr, key.get());
    return files;
}

} // namespace testsupport
