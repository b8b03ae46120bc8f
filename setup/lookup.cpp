/*
 * Works through a queue of steps, each asking one source for the POP3 server of an address, until
 * one of them settles the outcome. Start fills the queue and Next runs its front entry; a step
 * that learns nothing goes on to Next, usually after a note through Tried, while a definite answer
 * goes to Finish. An MX answer can put further steps at the front. generation_ ties asynchronous
 * callbacks to their run: Start and Finish raise it, and a callback holding an older number does
 * nothing. The steps share outcome_, whose tried list grows as the run goes on.
 */
#include "setup/lookup.h"

#include <QUrlQuery>
#include <algorithm>

#include "setup/providers.h"

namespace setup {

namespace {

constexpr int kMaxDnsRecords = 16;

QString OriginWords(Origin origin, const QString& domain)
{
    switch (origin) {
    case Origin::kBuiltIn:
        return QStringLiteral("組み込みの一覧");
    case Origin::kDomainAutoconfig:
        return QStringLiteral("%1 が公開している設定ファイル").arg(domain);
    case Origin::kProviderDatabase:
        return QStringLiteral("プロバイダーのデータベース（%1）").arg(domain);
    case Origin::kMx:
        return QStringLiteral("メールの受け取り先（MX）%1 の設定").arg(domain);
    case Origin::kSrv:
    case Origin::kProbe:
        break;
    }
    return domain;
}

QUrl AutoconfigUrl(const QString& domain, const QString& address)
{
    QUrl url(QStringLiteral("https://autoconfig.%1/mail/config-v1.1.xml").arg(domain));
    QUrlQuery query;
    // Encoded beforehand because a query keeps a plus sign as it is, and servers commonly read
    // that as a space; taro+x is sent as taro%2Bx.
    query.addQueryItem(QStringLiteral("emailaddress"), QString::fromLatin1(QUrl::toPercentEncoding(address)));
    url.setQuery(query);
    return url;
}

QUrl WellKnownUrl(const QString& domain)
{
    return QUrl(QStringLiteral("https://%1/.well-known/autoconfig/mail/config-v1.1.xml").arg(domain));
}

QString NotFoundMessage()
{
    return QStringLiteral("このアドレスの POP3 サーバーは見つかりませんでした。プロバイダーの案内を見て、"
                          "サーバー名、ポート、ログイン方法を入力してください。");
}

} // namespace

// fetch_ and probe_ are given options_.hosts, not the moved-from parameter. Fetch keeps references
// to it and to network_, so both must stay declared before fetch_.
Lookup::Lookup(LookupOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      fetch_(network_, options_.hosts, options_.httpTimeoutMs, options_.maxBytes),
      probe_(options_.hosts, options_.probeTimeoutMs)
{
    network_.setStrictTransportSecurityEnabled(false);
    dnsTimer_.setSingleShot(true);
}

Lookup::~Lookup()
{
    ++generation_;
    steps_.clear();
    fetch_.Cancel();
    probe_.Cancel();
}

void Lookup::Start(const QString& addressText)
{
    ++generation_;
    fetch_.Cancel();
    probe_.Cancel();
    dns_.reset();
    steps_.clear();
    outcome_ = {};
    // Set before the address is checked, so Cancel works even while the invalid-address answer is
    // still queued.
    running_ = true;
    const std::optional<Address> address = ParseAddress(addressText);
    if (!address) {
        outcome_.kind = Outcome::Kind::kInvalidAddress;
        outcome_.message = QStringLiteral("メールアドレスとして読めません（例: taro@example.jp）。");
        const quint64 g = generation_;
        QMetaObject::invokeMethod(this, [this, g] { if (g == generation_) Finish(outcome_); }, Qt::QueuedConnection);
        return;
    }
    address_ = *address;
    // A run starts with eleven steps: four for the domain, one MX, two SRV and four probes (995
    // then 110 for pop., the same for mail.).
    QueueDomainSteps(address_.domain, Origin::kDomainAutoconfig, false);
    steps_.push_back([this] { Mx(); });
    steps_.push_back([this] { Srv("_pop3s._tcp.", Security::kImplicitTls); });
    steps_.push_back([this] { Srv("_pop3._tcp.", Security::kStls); });
    for (const char* prefix : {"pop.", "mail."}) {
        const QString host = QLatin1String(prefix) + address_.domain;
        steps_.push_back([this, host] { ProbeHost(host, 995, true); });
        steps_.push_back([this, host] { ProbeHost(host, 110, false); });
    }
    // Every answer, even the table's, comes from the event loop, as the
    // contract says.
    const quint64 g = generation_;
    QMetaObject::invokeMethod(this, [this, g] { if (g == generation_) Next(); }, Qt::QueuedConnection);
}

void Lookup::QueueDomainSteps(const QString& domain, Origin origin, bool front)
{
    // An MX look-up keeps kMx for its files, so the proposal says how the domain was found;
    // otherwise the file steps and the database step get different origins.
    const Origin fileOrigin = origin == Origin::kMx ? Origin::kMx : Origin::kDomainAutoconfig;
    const Origin dbOrigin = origin == Origin::kMx ? Origin::kMx : Origin::kProviderDatabase;
    const QUrl database(options_.providerDatabaseUrl + domain);
    std::deque<Step> steps = {
        [this, domain, origin] { BuiltIn(domain, origin); },
        [this, domain, fileOrigin] { Autoconfig(AutoconfigUrl(domain, address_.full), domain, fileOrigin); },
        [this, domain, fileOrigin] { Autoconfig(WellKnownUrl(domain), domain, fileOrigin); },
        [this, domain, dbOrigin, database] { Autoconfig(database, domain, dbOrigin); },
    };
    // Inserted as a block, which keeps the four in order. After the MX step six entries remain, so
    // the new domain's four run before SRV and the probes.
    if (front)
        steps_.insert(steps_.begin(), steps.begin(), steps.end());
    else
        steps_.insert(steps_.end(), steps.begin(), steps.end());
}

void Lookup::Cancel()
{
    if (!running_)
        return;
    // A copy of outcome_ keeps the tried list, so the report shows what was asked before the stop.
    Outcome cancelled = outcome_;
    cancelled.kind = Outcome::Kind::kCancelled;
    cancelled.message = QStringLiteral("中止しました。");
    Finish(std::move(cancelled));
}

void Lookup::Next()
{
    if (steps_.empty()) {
        outcome_.kind = Outcome::Kind::kNotFound;
        outcome_.message = NotFoundMessage();
        return Finish(outcome_);
    }
    // Taken off the queue before it runs, because a step may call Next or Finish at once and
    // change steps_. Each step has to lead to Next or Finish, or the look-up stays running with
    // nothing pending.
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step();
}

void Lookup::Tried(const QString& where, const QString& what)
{
    outcome_.tried.append(where + QStringLiteral(": ") + what);
}

void Lookup::Finish(Outcome outcome)
{
    ++generation_;
    running_ = false;
    steps_.clear();
    fetch_.Cancel();
    probe_.Cancel();
    dnsTimer_.stop();
    if (dns_ != nullptr) {
        // abort() emits finished, hence the disconnect before it; deletion is deferred as the
        // signal may be on the stack.
        dns_->disconnect(this);
        dns_->abort();
        dns_.release()->deleteLater();
    }
    // Emitted last, because a slot may call Start at once. The slot reads the by-value parameter,
    // which Start's reset of outcome_ does not touch.
    emit Finished(outcome);
}

void Lookup::Propose(Proposal proposal)
{
    outcome_.kind = Outcome::Kind::kProposed;
    outcome_.proposal = std::move(proposal);
    Finish(outcome_);
}

// ---- 1: the built-in table ---------------------------------------------------

void Lookup::BuiltIn(const QString& domain, Origin origin)
{
    const ProviderRow* row = FindProvider(domain);
    if (row == nullptr)
        return Next();
    Proposal p = ProposalFrom(*row, address_);
    if (origin == Origin::kMx) {
        p.origin = Origin::kMx;
        p.source = QStringLiteral("%1 の MX（%2）から、組み込みの一覧（%3）")
                       .arg(address_.domain, domain, QString::fromUtf8(row->name));
    }
    // A row with an empty host means the provider is known to have no POP3. That settles the
    // matter, and later steps are not tried.
    if (p.host.isEmpty()) {
        outcome_.kind = Outcome::Kind::kNoPop3;
        outcome_.message = p.note;
        outcome_.proposal = p;
        return Finish(outcome_);
    }
    Propose(std::move(p));
}

// ---- 2, 3 and 4: autoconfig files ----------------------------------------------

void Lookup::Autoconfig(const QUrl& url, const QString& domain, Origin origin)
{
    emit Progress(QStringLiteral("%1 に問い合わせています…").arg(url.host()));
    const quint64 g = generation_;
    // Fetch may call back before Start returns, when it refuses the URL, so no code that relies on
    // the state of this step may follow the call.
    fetch_.Start(url, [this, g, url, domain, origin](FetchResult r) {
        if (g == generation_)
            OnAutoconfig(url, domain, origin, r);
    });
}

void Lookup::OnAutoconfig(const QUrl& url, const QString& domain, Origin origin, const FetchResult& r)
{
    // The query can hold the person's address, so it is left out of the texts shown and recorded.
    const QString where = url.toString(QUrl::RemoveQuery);
    if (r.kind != FetchResult::Kind::kAnswered || r.status != 200) {
        Tried(where, FetchResultText(r));
        return Next();
    }
    AutoconfigResult file = ReadAutoconfig(r.body, address_);
    switch (file.kind) {
    case AutoconfigResult::Kind::kPop3:
        file.proposal.origin = origin;
        file.proposal.source = QStringLiteral("%1（%2）").arg(OriginWords(origin, domain), where);
        if (origin == Origin::kMx)
            file.proposal.source = QStringLiteral("%1 の MX から、%2").arg(address_.domain, file.proposal.source);
        return Propose(std::move(file.proposal));
    // This file is believed and ends the look-up, whereas kNoUsable, kTooLarge and kMalformed only
    // move on to the next source.
    case AutoconfigResult::Kind::kNoPop3:
        outcome_.kind = Outcome::Kind::kNoPop3;
        outcome_.message = QStringLiteral("%1 によると、このプロバイダーは POP3 を提供していません（IMAP などのみ）。"
                                          "このプログラムでは受信できません。")
                               .arg(where);
        return Finish(outcome_);
    case AutoconfigResult::Kind::kNoUsable:
        Tried(where, QStringLiteral("このプログラムが使えるログイン方法の POP3 サーバーがありません"));
        return Next();
    case AutoconfigResult::Kind::kTooLarge:
        Tried(where, QStringLiteral("応答が大きすぎます"));
        return Next();
    case AutoconfigResult::Kind::kMalformed:
        break;
    }
    Tried(where, QStringLiteral("設定ファイルとして読めません（%1）").arg(file.detail));
    Next();
}

// ---- 4 and 5: DNS ------------------------------------------------------------------

void Lookup::Dns(QDnsLookup::Type type, const QString& name, std::function<void(QDnsLookup&)> read)
{
    emit Progress(QStringLiteral("DNS で %1 を調べています…").arg(name));
    dns_ = std::make_unique<QDnsLookup>(type, name);
    if (!options_.nameserver.isNull())
        dns_->setNameserver(options_.nameserver);
    const quint64 g = generation_;
    connect(dns_.get(), &QDnsLookup::finished, this, [this, g, read] {
        if (g != generation_)
            return;
        dnsTimer_.stop();
        // Moved out of dns_ because read may call Next, which can start another DNS query and fill
        // dns_ again. The old object is deleted later, since this runs inside its own signal.
        std::unique_ptr<QDnsLookup> dns = std::move(dns_);
        dns->disconnect(this);
        read(*dns);
        dns.release()->deleteLater();
    });
    // The timer is shared by all queries; without this, handlers of earlier ones would pile up on
    // it.
    dnsTimer_.disconnect();
    connect(&dnsTimer_, &QTimer::timeout, this, [this, g, name] {
        if (g != generation_ || dns_ == nullptr)
            return;
        dns_->disconnect(this);
        dns_->abort();
        dns_.release()->deleteLater();
        Tried(name, QStringLiteral("DNS の時間切れ"));
        Next();
    });
    dnsTimer_.start(options_.dnsTimeoutMs);
    dns_->lookup();
}

void Lookup::Mx()
{
    Dns(QDnsLookup::MX, address_.domain, [this](QDnsLookup& dns) {
        const QString where = QStringLiteral("MX %1").arg(address_.domain);
        QList<QDnsMailExchangeRecord> records = dns.mailExchangeRecords().mid(0, kMaxDnsRecords);
        if (dns.error() != QDnsLookup::NoError || records.isEmpty()) {
            Tried(where, dns.error() != QDnsLookup::NoError ? dns.errorString().left(200) : QStringLiteral("なし"));
            return Next();
        }
        // A lower preference number comes first in DNS: of 20, 5 and 10, the host with 5 is used.
        // Equal ones keep the order they came in.
        std::stable_sort(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.preference() < b.preference(); });
        const QString host = CleanHostName(records.front().exchange());
        const QString base = host.isEmpty() ? QString() : BaseDomain(host);
        // The domain's own four steps have already run, so queueing them again would only repeat
        // them. QueueDomainSteps adds no MX step, so an MX answer is followed only once.
        if (base.isEmpty() || base == address_.domain) {
            Tried(where, host.isEmpty() ? QStringLiteral("ホスト名として読めません") : QStringLiteral("同じドメイン"));
            return Next();
        }
        Tried(where, host);
        QueueDomainSteps(base, Origin::kMx, true);
        Next();
    });
}

void Lookup::Srv(const char* service, Security security)
{
    Dns(QDnsLookup::SRV, QLatin1String(service) + address_.domain,
        [this, security](QDnsLookup& dns) { OnSrv(dns, security); });
}

void Lookup::OnSrv(QDnsLookup& dns, Security security)
{
    const QString where = QStringLiteral("SRV %1").arg(dns.name());
    QList<QDnsServiceRecord> records = dns.serviceRecords().mid(0, kMaxDnsRecords);
    if (dns.error() != QDnsLookup::NoError || records.isEmpty()) {
        Tried(where, dns.error() != QDnsLookup::NoError ? dns.errorString().left(200) : QStringLiteral("なし"));
        return Next();
    }
    // Lower priority first, then higher weight. Priority/weight pairs 10/5, 10/60 and 20/90 yield
    // 10/60; weight is used as a fixed order here, with no random choice.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.priority() != b.priority() ? a.priority() < b.priority() : a.weight() > b.weight();
    });
    const QDnsServiceRecord& best = records.front();
    const QString host = CleanHostName(best.target());
    if (host.isEmpty() || best.port() == 0) {
        // RFC 2782: the target "." says the service is not offered here; Qt
        // gives a target it cannot read as a name empty too.
        const bool none = best.target().isEmpty() || best.target() == QLatin1String(".");
        Tried(where, none ? QStringLiteral("サーバー名なし（提供なし、または名前として読めない答え）")
                          : QStringLiteral("読めない答え"));
        return Next();
    }
    Proposal p;
    p.host = host;
    p.port = best.port();
    p.security = security;
    // An SRV record gives a host and port but no sign-in method, so password sign-in and the full
    // address as user name are assumptions.
    p.signIn = SignIn::kPassword;
    p.loginMode = LoginModeFor(security, p.signIn);
    p.user = address_.full;
    p.origin = Origin::kSrv;
    p.source = QStringLiteral("DNS の SRV レコード %1").arg(dns.name());
    p.note = QStringLiteral("ユーザー名はプロバイダーの案内で確かめてください。");
    // Does not stop the proposal: it is still reported as kProposed, and the receiver has to see
    // needsConfirmation and ask.
    if (!WithinDomain(host, address_.domain)) {
        p.needsConfirmation = true;
        p.question = QStringLiteral("DNS の答えは、%1 のメールを %2 が受け持つと言っています。これは %1 の外のサーバーで、"
                                    "DNS の答えは偽装されることがあります。%2 にパスワードを送ってよいか、"
                                    "プロバイダーの案内で確かめてください。このサーバーを使いますか？")
                         .arg(address_.domain, host);
    }
    Propose(std::move(p));
}

// ---- 6: the usual names ----------------------------------------------------------------

void Lookup::ProbeHost(const QString& host, quint16 port, bool tls)
{
    emit Progress(QStringLiteral("%1:%2 を確かめています…").arg(host).arg(port));
    const quint64 g = generation_;
    probe_.Start(host, port, tls, [this, g, host, port, tls](ProbeResult r) {
        if (g == generation_)
            OnProbe(host, port, tls, r);
    });
}

void Lookup::OnProbe(const QString& host, quint16 port, bool tls, const ProbeResult& r)
{
    const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
    if (!r.ok) {
        Tried(where, r.detail);
        return Next();
    }
    Proposal p;
    p.host = host;
    p.port = port;
    // Port 995 was probed with TLS already on, so capabilities matter only for 110: with STLS it
    // becomes kStls, without it kPlain.
    p.security = tls ? Security::kImplicitTls : r.Has("STLS") ? Security::kStls : Security::kPlain;
    // APOP is chosen only for an unencrypted connection where the server offered a time stamp, as
    // it keeps the password itself off the wire. Port 110 without STLS and without a stamp gives
    // kPassword.
    p.signIn = p.security == Security::kPlain && r.apopTimeStamp ? SignIn::kApop : SignIn::kPassword;
    p.loginMode = LoginModeFor(p.security, p.signIn);
    p.user = address_.full;
    p.origin = Origin::kProbe;
    p.source = QStringLiteral("%1 に接続して、POP3 サーバーの応答を確かめました（推測）").arg(where);
    p.note = QStringLiteral("ユーザー名はプロバイダーの案内で確かめてください。");
    const QString warning = PlainWarning(p.security, p.signIn);
    if (!warning.isEmpty())
        p.note += QLatin1Char('\n') + warning;
    Propose(std::move(p));
}

} // namespace setup
