#pragma once
// The look-up behind "アカウントの設定": from an e-mail address to a proposed
// POP3 account, asking in this order until one answers:
//  1. the built-in provider table (providers.h), no network;
//  2. the domain's own autoconfig file: https://autoconfig.<domain>/mail/
//     config-v1.1.xml?emailaddress=<address>, then https://<domain>/
//     .well-known/autoconfig/mail/config-v1.1.xml;
//  3. the provider database desktop clients use (<databaseUrl><domain>);
//  4. the domain's MX host: its base domain through steps 1 to 3;
//  5. RFC 6186 SRV records, _pop3s._tcp before _pop3._tcp; a target outside
//     the domain needs the person's yes (Proposal::needsConfirmation);
//  6. pop.<domain> and mail.<domain>, on 995 with TLS and on 110, looked at
//     with a greeting and CAPA only (probe.h).
// Every request is bounded in time and size and HTTPS only (http only to
// loopback); no password or token is ever sent. Runs on the calling thread's
// event loop and never blocks it.

#include <QDnsLookup>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "setup/address.h"
#include "setup/autoconfig.h"
#include "setup/fetch.h"
#include "setup/probe.h"
#include "setup/proposal.h"

namespace setup {

struct LookupOptions {
    // Step 3's base; the domain is appended.
    QString providerDatabaseUrl = QStringLiteral("https://autoconfig.thunderbird.net/v1.1/");
    int httpTimeoutMs = 10000;
    qint64 maxBytes = kMaxAutoconfigBytes;
    int dnsTimeoutMs = 6000;
    int probeTimeoutMs = 8000;
    // The DNS server of steps 4 and 5 (port 53); null for the system's.
    QHostAddress nameserver;
    // Hosts moved to loopback stand-ins, for tests (see fetch.h).
    HostMap hosts;
};

class Lookup : public QObject {
    Q_OBJECT

public:
    explicit Lookup(LookupOptions options = {}, QObject* parent = nullptr);
    ~Lookup() override;

    // Starts a look-up for `addressText`, ending any running one (which then
    // reports nothing). Finished comes once, later, on this thread; an
    // address that is not one, or one at a built-in provider, is answered
    // without any network, still through Finished.
    void Start(const QString& addressText);
    // Ends a running look-up; Finished comes with kCancelled.
    void Cancel();
    bool Running() const { return running_; }

signals:
    // What is being asked now, in plain words.
    void Progress(const QString& text);
    void Finished(const setup::Outcome& outcome);

private:
    using Step = std::function<void()>;
    void QueueDomainSteps(const QString& domain, Origin origin, bool front);
    void Next();
    void Tried(const QString& where, const QString& what);
    void Finish(Outcome outcome);
    void Propose(Proposal proposal);

    void BuiltIn(const QString& domain, Origin origin);
    void Autoconfig(const QUrl& url, const QString& domain, Origin origin);
    void OnAutoconfig(const QUrl& url, const QString& domain, Origin origin, const FetchResult& r);
    void Dns(QDnsLookup::Type type, const QString& name, std::function<void(QDnsLookup&)> read);
    void Mx();
    void Srv(const char* service, Security security);
    void OnSrv(QDnsLookup& dns, Security security);
    void ProbeHost(const QString& host, quint16 port, bool tls);
    void OnProbe(const QString& host, quint16 port, bool tls, const ProbeResult& r);

    LookupOptions options_;
    QNetworkAccessManager network_;
    Fetch fetch_;
    Probe probe_;
    std::unique_ptr<QDnsLookup> dns_;
    QTimer dnsTimer_;
    Address address_;
    Outcome outcome_;
    std::deque<Step> steps_;
    bool running_ = false;
    quint64 generation_ = 0;
};

} // namespace setup
