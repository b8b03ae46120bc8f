#pragma once
// The TLS library, loaded with dlopen() the first time a TLS session needs it
// and kept until the program ends. Plain sessions never load it. The function
// types come from OpenSSL's own headers; nothing here links against libssl.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace pop3::detail {

// Every library function the TLS channel calls: (library, name).
#define QUORVANE_OPENSSL_FUNCTIONS(X)       \
    X(ssl, OPENSSL_init_ssl)                \
    X(ssl, TLS_client_method)               \
    X(ssl, SSL_CTX_new)                     \
    X(ssl, SSL_CTX_free)                    \
    X(ssl, SSL_CTX_ctrl)                    \
    X(ssl, SSL_CTX_set_verify)              \
    X(ssl, SSL_CTX_set_default_verify_paths)\
    X(ssl, SSL_new)                         \
    X(ssl, SSL_free)                        \
    X(ssl, SSL_ctrl)                        \
    X(ssl, SSL_set1_host)                   \
    X(ssl, SSL_get0_param)                  \
    X(ssl, SSL_set_fd)                      \
    X(ssl, SSL_get_fd)                      \
    X(ssl, SSL_connect)                     \
    X(ssl, SSL_read)                        \
    X(ssl, SSL_write)                       \
    X(ssl, SSL_get_error)                   \
    X(ssl, SSL_get_current_cipher)          \
    X(ssl, SSL_CIPHER_get_name)             \
    X(ssl, SSL_get_verify_result)           \
    X(ssl, SSL_get_version)                 \
    X(ssl, SSL_get0_peer_certificate)       \
    X(crypto, X509_VERIFY_PARAM_set1_ip_asc)\
    X(crypto, ERR_peek_error)               \
    X(crypto, ERR_clear_error)              \
    X(crypto, ERR_error_string_n)           \
    X(crypto, X509_verify_cert_error_string)\
    X(crypto, X509_STORE_CTX_get_error)     \
    X(crypto, X509_STORE_CTX_get_error_depth)\
    X(crypto, X509_STORE_CTX_get_current_cert)\
    X(crypto, X509_get_subject_name)        \
    X(crypto, X509_get_issuer_name)         \
    X(crypto, X509_NAME_oneline)            \
    X(crypto, X509_get0_notBefore)          \
    X(crypto, X509_get0_notAfter)           \
    X(crypto, ASN1_TIME_to_tm)              \
    X(crypto, X509_get_ext_d2i)             \
    X(crypto, OPENSSL_sk_num)               \
    X(crypto, OPENSSL_sk_value)             \
    X(crypto, GENERAL_NAMES_free)           \
    X(crypto, ASN1_STRING_get0_data)        \
    X(crypto, ASN1_STRING_length)

struct OpenSslApi {
#define QUORVANE_OPENSSL_MEMBER(library, name) decltype(&::name) name = nullptr;
    QUORVANE_OPENSSL_FUNCTIONS(QUORVANE_OPENSSL_MEMBER)
#undef QUORVANE_OPENSSL_MEMBER
};

// Loads and initialises the library unless it is loaded already. The table of
// functions, or nullptr when it cannot be loaded (what did load is released,
// and the next call tries again).
const OpenSslApi* LoadOpenSsl();

// The table when the library is loaded, nullptr otherwise. Never loads.
const OpenSslApi* LoadedOpenSsl();

} // namespace pop3::detail
