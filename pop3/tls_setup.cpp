/*
 * Upgrades a connected socket to verified TLS and offers it as a Channel. StartTls runs Prepare
 * for the steps before the handshake, then Handshake, and hands the TlsObjects over only on
 * success. While SSL_connect runs, OpenSSL calls RecordVerification, which finds its VerifyRecord
 * through thread-local pointers. If the handshake fails, HandshakeFailure turns that record, or
 * else the queued library error, into a TlsFact. Afterwards TlsChannel makes single send and
 * receive attempts on the same SSL object and leaves the waiting to its caller.
 */
#include "pop3/tls_setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <ctime>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>

#include "pop3/exchange.h"
#include "pop3/feedback.h"

namespace pop3::detail {

namespace {

// Labels for Result::label. They view string literals, so Prepare can return one by value, and an
// empty view is left free to mean success.
constexpr std::string_view kErrorOptions = "SSL_Stx_Ctrl";
constexpr std::string_view kErrorContext = "SSL_CTX_new";
constexpr std::string_view kErrorTrustStore = "SSL_CTX_set_default_verify_paths";
constexpr std::string_view kErrorConnection = "SSL_new";
constexpr std::string_view kErrorServerName = "SSL_set1_host";
constexpr std::string_view kErrorSetFd = "OpenSSL.SslSetFd";
constexpr std::string_view kErrorConnect = "OpenSSL.SslConnect";

// ---- what the verification saw --------------------------------------------

// The first failure the chain verification met, with the certificate it was about.
struct VerifyRecord {
    // X509_V_OK also means that nothing has been recorded yet; RecordVerification fills the record
    // only while this holds.
    int error = X509_V_OK;
    std::string subject;
    std::string issuer;
    std::string notBefore;
    std::string notAfter;
    std::vector<std::string> names; // DNS and IP subject alternative names
};

// One handshake runs at a time on a run's thread: the callback finds its
// record and the library's functions here.
thread_local VerifyRecord* tCurrentRecord = nullptr;
// Handshake sets and clears this together with tCurrentRecord; with either one null the callback
// only passes the verdict on.
thread_local const OpenSslApi* tCurrentApi = nullptr;

std::string NameText(const OpenSslApi& api, const X509_NAME* name)
{
    // X509_NAME_oneline cuts the name to fit, so at most 511 characters survive. A null name gives
    // an empty string.
    char text[512] = {};
    return name != nullptr && api.X509_NAME_oneline(name, text, sizeof text) != nullptr ? text : "";
}

std::string TimeText(const OpenSslApi& api, const ASN1_TIME* time)
{
    std::tm tm{};
    // The null check matters: ASN1_TIME_to_tm converts the current time when given null, which
    // would then pass for the certificate's date.
    if (time == nullptr || api.ASN1_TIME_to_tm(time, &tm) != 1)
        return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

std::string AddressText(const unsigned char* bytes, int length)
{
    char text[INET6_ADDRSTRLEN] = {};
    // Four bytes are IPv4 and sixteen IPv6. The length comes from the server's certificate, so
    // every other value gives "?" and inet_ntop is not called.
    const int family = length == 4 ? AF_INET : AF_INET6;
    return (length == 4 || length == 16) && inet_ntop(family, bytes, text, sizeof text) != nullptr ? text : "?";
}

std::vector<std::string> AltNames(const OpenSslApi& api, X509* cert)
{
    std::vector<std::string> names;
    // The decoded list is a new object owned by this function, hence the GENERAL_NAMES_free below.
    // It is null when the certificate has no such extension.
    auto* list = static_cast<GENERAL_NAMES*>(api.X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (list == nullptr)
        return names;
    // The typed stack helpers would call the library directly; the generic stack functions in
    // `api` work on the same object.
    const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(list);
    // The limit counts collected names, so entries of other types, such as e-mail addresses, are
    // passed over without using it up.
    for (int i = 0; i < api.OPENSSL_sk_num(stack) && names.size() < 20; ++i) {
        const auto* n = static_cast<const GENERAL_NAME*>(api.OPENSSL_sk_value(stack, i));
        if (n->type == GEN_DNS) {
            const auto* data = reinterpret_cast<const char*>(api.ASN1_STRING_get0_data(n->d.dNSName));
            // The length is passed explicitly because ASN.1 string data need not end at a zero
            // byte.
            names.emplace_back(data, static_cast<std::size_t>(api.ASN1_STRING_length(n->d.dNSName)));
        } else if (n->type == GEN_IPADD) {
            names.push_back("IP " + AddressText(api.ASN1_STRING_get0_data(n->d.iPAddress),
                                                api.ASN1_STRING_length(n->d.iPAddress)));
        }
    }
    api.GENERAL_NAMES_free(list);
    return names;
}

// OpenSSL calls this during chain verification, with preverifyOk 0 for a failed check. It only
// takes notes: returning 1 for a failure would accept the certificate. Later failures are ignored,
// so the record keeps describing the first one.
int RecordVerification(int preverifyOk, X509_STORE_CTX* store)
{
    if (preverifyOk == 1 || tCurrentRecord == nullptr || tCurrentApi == nullptr
        || tCurrentRecord->error != X509_V_OK)
        return preverifyOk;
    const OpenSslApi& api = *tCurrentApi;
    VerifyRecord& r = *tCurrentRecord;
    r.error = api.X509_STORE_CTX_get_error(store);
    // Not every error concerns a particular certificate. Without one the texts stay empty and only
    // the code is kept.
    if (X509* cert = api.X509_STORE_CTX_get_current_cert(store)) {
        r.subject = NameText(api, api.X509_get_subject_name(cert));
        r.issuer = NameText(api, api.X509_get_issuer_name(cert));
        r.notBefore = TimeText(api, api.X509_get0_notBefore(cert));
        r.notAfter = TimeText(api, api.X509_get0_notAfter(cert));
        r.names = AltNames(api, cert);
    }
    return preverifyOk; // the verdict stays the library's
}

// ---- what a failed handshake saw ---------------------------------------------

std::string Joined(const std::vector<std::string>& names, const std::string& fallback)
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? fallback : out;
}

struct VerifyFact {
    int error;
    TlsFact fact;
};

// Several codes may share a fact, but each code has one row, so the order is free. A code without
// a row becomes kUnverified, with the library's own text as detail.
constexpr VerifyFact kVerifyFacts[] = {
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, TlsFact::kSelfSigned},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, TlsFact::kSelfSignedCa},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, TlsFact::kUntrustedIssuer},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, TlsFact::kUntrustedIssuer},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, TlsFact::kUntrustedIssuer},
    {X509_V_ERR_CERT_UNTRUSTED, TlsFact::kUntrustedIssuer},
    {X509_V_ERR_HOSTNAME_MISMATCH, TlsFact::kNameMismatch},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, TlsFact::kNameMismatch},
    {X509_V_ERR_CERT_HAS_EXPIRED, TlsFact::kExpired},
    {X509_V_ERR_CERT_NOT_YET_VALID, TlsFact::kNotYetValid},
};

struct LibraryFact {
    int reason; // ERR_GET_REASON of the library's error
    TlsFact fact;
};

// Searched by reason code alone. A queued error without a row here stays kLibraryError and keeps
// the library's text.
constexpr LibraryFact kLibraryFacts[] = {
    {SSL_R_UNSUPPORTED_PROTOCOL, TlsFact::kProtocolVersion},
    {SSL_R_TLSV1_ALERT_PROTOCOL_VERSION, TlsFact::kProtocolVersion},
    {SSL_R_NO_PROTOCOLS_AVAILABLE, TlsFact::kProtocolVersion},
    {SSL_R_UNEXPECTED_EOF_WHILE_READING, TlsFact::kClosedInHandshake},
    {SSL_R_WRONG_VERSION_NUMBER, TlsFact::kPlainOnTlsPort},
    {SSL_R_PACKET_LENGTH_TOO_LONG, TlsFact::kPlainOnTlsPort},
};

// The library's reasons for a first record that is no TLS record at all, as
// when a POP3 server greets the handshake with "+OK".
bool IsPlainTextAnswer(unsigned long queued)
{
    const int reason = ERR_GET_REASON(queued);
    // Zero stands for an empty error queue, not for an error, so it never counts as a plain-text
    // answer.
    return queued != 0 && (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG);
}

Result VerifyFailure(const OpenSslApi& api, const VerifyRecord& record, const std::string& host)
{
    Result r = Result::Fail(Failure::kTls);
    TlsDetail& d = r.tls;
    d.fact = TlsFact::kUnverified;
    for (const VerifyFact& v : kVerifyFacts)
        if (v.error == record.error)
            d.fact = v.fact;
    if (d.fact == TlsFact::kUnverified)
        r.detail = api.X509_verify_cert_error_string(record.error);
    d.verifyCode = record.error;
    d.issuer = record.issuer;
    d.names = Joined(record.names, record.subject);
    d.host = host;
    d.notBefore = record.notBefore;
    d.notAfter = record.notAfter;
    return r;
}

Result HandshakeFailure(const OpenSslApi& api, const VerifyRecord& record, const std::string& host,
                        unsigned long queued)
{
    // The verification record goes first: a rejected chain also queues a general library error,
    // which would hide whether the certificate had expired, named another host or lacked a trusted
    // issuer.
    if (record.error != X509_V_OK)
        return VerifyFailure(api, record, host);
    Result r = Result::Fail(Failure::kTls);
    r.tls.host = host;
    // With nothing queued the library has no reason to give, as when the connection is dropped
    // underneath it, so this counts as closed by the server.
    r.tls.fact = queued == 0 ? TlsFact::kClosedInHandshake : TlsFact::kLibraryError;
    for (const LibraryFact& l : kLibraryFacts)
        if (queued != 0 && ERR_GET_REASON(queued) == l.reason)
            r.tls.fact = l.fact;
    if (r.tls.fact == TlsFact::kLibraryError) {
        char text[256] = {};
        api.ERR_error_string_n(queued, text, sizeof text);
        r.detail = text;
    }
    return r;
}

// ---- set-up steps ------------------------------------------------------------

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the
// server has gone. Block it for the call and swallow one that the call raised.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        const sigset_t pipe = PipeSet();
        pthread_sigmask(SIG_BLOCK, &pipe, &saved_);
        // Read after SIGPIPE is blocked and before the TLS call, so the destructor can tell an
        // older pending signal from one raised by the call.
        wasPending_ = IsPending();
    }
    ~SigpipeGuard()
    {
        // Order matters: the new signal is taken while still blocked, and only then is the old
        // mask restored. The other way round it would be delivered, and by default SIGPIPE ends
        // the process.
        if (!wasPending_ && IsPending()) {
            const sigset_t pipe = PipeSet();
            const timespec none{};
            sigtimedwait(&pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    static sigset_t PipeSet()
    {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        return s;
    }
    static bool IsPending()
    {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    }
    sigset_t saved_{};
    bool wasPending_ = false;
};

// One TLS call with a clean error queue (SSL_get_error needs it).
template <typename Call>
int Guarded(const OpenSslApi& api, Call call)
{
    const SigpipeGuard guard;
    // An error left over from an earlier call on this thread could make SSL_get_error blame the
    // new call for it.
    api.ERR_clear_error();
    return call();
}

enum class Outcome { kWaitRead, kWaitWrite, kClosed, kError };

// Call this straight after the TLS call and on the same thread, since SSL_get_error looks at the
// thread's error queue. The error is only peeked at, so callers can still read it for their
// report.
Outcome Classify(const OpenSslApi& api, SSL* ssl, int result)
{
    switch (api.SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return Outcome::kWaitRead;
    case SSL_ERROR_WANT_WRITE:
        return Outcome::kWaitWrite;
    case SSL_ERROR_ZERO_RETURN:
        return Outcome::kClosed;
    case SSL_ERROR_SSL:
        // A server that drops the connection without a closing alert has closed it too.
        return ERR_GET_REASON(api.ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING ? Outcome::kClosed
                                                                                          : Outcome::kError;
    // SSL_ERROR_SYSCALL ends up here too. TlsChannel::Failed handles that case first when the
    // queue is empty, to use the system's words.
    default:
        return Outcome::kError;
    }
}

// The direction comes from the outcome, not from the operation: TLS may have to read before a
// write can go on, and the reverse.
short EventsFor(Outcome o) { return o == Outcome::kWaitRead ? POLLIN : POLLOUT; }

bool IsIpLiteral(const std::string& host)
{
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The certificate must name `host`: an address check for an IP literal (which
// is never sent as a server name), else a host name check plus SNI.
bool SetPeerName(const OpenSslApi& api, SSL* ssl, const std::string& host)
{
    if (IsIpLiteral(host))
        return api.X509_VERIFY_PARAM_set1_ip_asc(api.SSL_get0_param(ssl), host.c_str()) == 1;
    // SSL_set_tlsext_host_name is a macro over this SSL_ctrl call. SNI tells the server which
    // certificate to send, while SSL_set1_host makes the verification compare the name, so both
    // must succeed.
    return api.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str())) == 1
           && api.SSL_set1_host(ssl, host.c_str()) == 1;
}

// A context that accepts TLS 1.2 or later and only a server that the system's
// trust store vouches for. Reports the options notice itself (not fatal).
std::string_view MakeContext(Feedback& ui, TlsObjects& t)
{
    const OpenSslApi& api = *t.api;
    t.ctx = api.SSL_CTX_new(api.TLS_client_method());
    if (t.ctx == nullptr)
        return kErrorContext;
    if (api.SSL_CTX_ctrl(t.ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) == 0) {
        Result notice = Result::Fail(Failure::kTls);
        notice.label = kErrorOptions;
        ui.ShowFailure(notice, false);
    }
    // SSL_new copies the verify settings from the context, so they must be in place before Prepare
    // creates the SSL object. SSL_VERIFY_PEER makes a failed chain end the handshake; the callback
    // only records why.
    api.SSL_CTX_set_verify(t.ctx, SSL_VERIFY_PEER, RecordVerification);
    return api.SSL_CTX_set_default_verify_paths(t.ctx) == 1 ? std::string_view{} : kErrorTrustStore;
}

bool MakeNonBlocking(int fd)
{
    // The other flags are read first and kept. On a blocking socket SSL_connect could hang where
    // neither the time-out nor a stop would reach it.
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The steps before the handshake; the label of the failed one, empty on success.
std::string_view Prepare(Feedback& ui, int fd, const std::string& host, TlsObjects& t)
{
    // On an early return, whatever was made so far stays in `t`, whose destructor frees it.
    if (const std::string_view failed = MakeContext(ui, t); !failed.empty())
        return failed;
    t.ssl = t.api->SSL_new(t.ctx);
    if (t.ssl == nullptr)
        return kErrorConnection;
    // This must precede the handshake: the server name travels in the first message, and the name
    // check is part of the verification.
    if (!SetPeerName(*t.api, t.ssl, host))
        return kErrorServerName;
    if (!MakeNonBlocking(fd) || t.api->SSL_set_fd(t.ssl, fd) == 0)
        return kErrorSetFd;
    return {};
}

// SSL_connect until done; a would-block outcome is a wait, never a failure.
Result Handshake(TlsObjects& t, const std::string& host, Interrupt* interrupt)
{
    const OpenSslApi& api = *t.api;
    // The record lives on this stack frame while the thread-local pointer refers to it. Every way
    // out of the loop is therefore a break, so that the pointers are cleared before returning.
    VerifyRecord record;
    tCurrentRecord = &record;
    tCurrentApi = &api;
    Waiter waiter(interrupt, kIdleTimeoutMs);
    Result result;
    for (;;) {
        const int r = Guarded(api, [&] { return api.SSL_connect(t.ssl); });
        if (r == 1)
            break;
        const Outcome o = Classify(api, t.ssl, r);
        if (o == Outcome::kClosed || o == Outcome::kError) {
            // Peeking leaves the error in the queue, so the next line examines the same one. The
            // queue is cleared after the loop.
            result = HandshakeFailure(api, record, host, api.ERR_peek_error());
            result.plainPeer = record.error == X509_V_OK && IsPlainTextAnswer(api.ERR_peek_error());
            break;
        }
        if (waiter.Wait(api.SSL_get_fd(t.ssl), EventsFor(o)))
            waiter.Touch(0);
        // A wait may also end with neither readiness nor a failure; the loop then calls
        // SSL_connect again, which continues where it stopped.
        if (const Failure f = waiter.Failed(); f != Failure::kNone) {
            // A stop keeps its own kind, so that SslOpen can stay silent about it; any other
            // failed wait is reported as a TLS failure without an answer.
            result = Result::Fail(f == Failure::kCancelled ? f : Failure::kTls);
            if (f != Failure::kCancelled)
                result.tls.fact = TlsFact::kNoHandshakeAnswer;
            break;
        }
    }
    tCurrentRecord = nullptr;
    tCurrentApi = nullptr;
    api.ERR_clear_error();
    return result;
}

// ---- the channel ----------------------------------------------------------------

class TlsChannel final : public Channel {
public:
    // Borrows the SSL object and the function table without owning them, so the TlsObjects must
    // outlive the channel.
    explicit TlsChannel(TlsObjects& tls) : api_(*tls.api), ssl_(tls.ssl), fd_(tls.api->SSL_get_fd(tls.ssl)) {}
    int Fd() const override { return fd_; }
    Attempt SendSome(std::string_view bytes) override;
    Attempt ReceiveSome(char* buffer, std::size_t size) override;

private:
    Attempt Failed(int result, int savedErrno);

    const OpenSslApi& api_;
    SSL* ssl_;
    int fd_;
};

// Turns a call that moved no bytes into an Attempt: wait for an event, closed, or an error with
// its text. `savedErrno` is the errno taken right after the call, because the calls made since may
// have changed it.
Attempt TlsChannel::Failed(int result, int savedErrno)
{
    // A system error leaves the library's queue empty: the system's words then.
    if (api_.SSL_get_error(ssl_, result) == SSL_ERROR_SYSCALL && api_.ERR_peek_error() == 0)
        return savedErrno == 0 ? Attempt::Closed() : Attempt::Error(std::strerror(savedErrno));
    switch (Classify(api_, ssl_, result)) {
    case Outcome::kWaitRead:
        return Attempt::WaitFor(POLLIN);
    case Outcome::kWaitWrite:
        return Attempt::WaitFor(POLLOUT);
    case Outcome::kClosed:
        return Attempt::Closed();
    case Outcome::kError:
        break;
    }
    // Only kError gets this far; the other outcomes have returned from the switch.
    char text[256] = {};
    api_.ERR_error_string_n(api_.ERR_peek_error(), text, sizeof text);
    return Attempt::Error(text);
}

// Makes one SSL_write and never waits. A call offers at most 1 MiB (1 << 20), so 3 MiB need at
// least three successful calls, the caller moving on by the count returned.
Attempt TlsChannel::SendSome(std::string_view bytes)
{
    // Without partial writes a success sends all of it; a retry after a wait
    // must pass the same bytes again, which the caller does.
    const int want = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    int savedErrno = 0;
    const int n = Guarded(api_, [&] {
        // Cleared so that an errno left by earlier code is not taken for this call's; Failed reads
        // zero as a closed connection.
        errno = 0;
        const int written = api_.SSL_write(ssl_, bytes.data(), want);
        // Copied inside the lambda because the SigpipeGuard's destructor makes system calls before
        // Guarded returns.
        savedErrno = errno;
        return written;
    });
    return n > 0 ? Attempt::Bytes(static_cast<std::size_t>(n)) : Failed(n, savedErrno);
}

Attempt TlsChannel::ReceiveSome(char* buffer, std::size_t size)
{
    // The cap also keeps the size within the int that SSL_read takes. Fewer bytes than asked for
    // is a normal result.
    const int want = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    int savedErrno = 0;
    const int n = Guarded(api_, [&] {
        errno = 0;
        const int read = api_.SSL_read(ssl_, buffer, want);
        savedErrno = errno;
        return read;
    });
    return n > 0 ? Attempt::Bytes(static_cast<std::size_t>(n)) : Failed(n, savedErrno);
}

} // namespace

TlsObjects::~TlsObjects()
{
    if (api == nullptr)
        return;
    // Both functions accept null, so objects from a set-up that broke off halfway can be freed the
    // same way. The socket is left open, since SSL_set_fd does not pass on its ownership.
    api->SSL_free(ssl);
    api->SSL_CTX_free(ctx);
}

Result StartTls(Feedback& ui, int fd, const std::string& host, Interrupt* interrupt, std::unique_ptr<TlsObjects>& out)
{
    // Held locally until the end, so each early return frees the TLS objects and leaves `out` as
    // it was.
    auto t = std::make_unique<TlsObjects>();
    t->api = LoadedOpenSsl();
    if (t->api == nullptr)
        return Result::Fail(Failure::kTlsUnavailable);
    if (const std::string_view failed = Prepare(ui, fd, host, *t); !failed.empty()) {
        Result r = Result::Fail(Failure::kTls);
        r.label = failed;
        r.tls.host = host;
        // The failed step's errors would otherwise stay in this thread's queue and colour a later
        // call.
        t->api->ERR_clear_error();
        return r;
    }
    ui.ShowStep(Step::kTlsConnect, {});
    Result r = Handshake(*t, host, interrupt);
    if (!r) {
        // Set for every handshake failure, a cancelled one included; the kind of failure, not the
        // label, decides whether it is reported.
        r.label = kErrorConnect;
        return r;
    }
    // The cipher is known only once the handshake is complete, so this step cannot be shown
    // earlier.
    ui.ShowStep(Step::kCipher, t->api->SSL_CIPHER_get_name(t->api->SSL_get_current_cipher(t->ssl)));
    out = std::move(t);
    return r;
}

std::unique_ptr<Channel> MakeTlsChannel(TlsObjects& tls) { return std::make_unique<TlsChannel>(tls); }

// Needs a finished handshake, since version, cipher and certificate are read from the live SSL
// object. The result has the form "TLSv1.3 <cipher>, certificate subject ..., issuer ...".
std::string DescribeTls(const TlsObjects& tls)
{
    const OpenSslApi& api = *tls.api;
    std::string text = std::string(api.SSL_get_version(tls.ssl)) + " "
                       + api.SSL_CIPHER_get_name(api.SSL_get_current_cipher(tls.ssl));
    // The get0 call lends the certificate, which still belongs to the SSL object and must not be
    // freed here.
    if (X509* cert = api.SSL_get0_peer_certificate(tls.ssl)) {
        text += ", certificate subject " + NameText(api, api.X509_get_subject_name(cert));
        text += ", issuer " + NameText(api, api.X509_get_issuer_name(cert));
    }
    return text;
}

} // namespace pop3::detail
