/*
 * Performs one bounded HTTP GET at a time and reports it through a callback. Start checks the URL,
 * lets RouteTo decide where to connect, sends the request and arms a timer; readyRead gathers the
 * body. An answer, an excess or a timeout goes through Finish, which tears down the reply before
 * it calls back, and Cancel takes the same way with the callback removed first. A refused or
 * unroutable URL is reported before Start returns.
 */
#include "setup/fetch.h"

#include <QNetworkRequest>

#include "setup/address.h"

namespace setup {

namespace {

FetchResult ResultOf(FetchResult::Kind kind, QString detail = {})
{
    FetchResult r;
    r.kind = kind;
    r.detail = std::move(detail);
    return r;
}

bool IsAllowedUrl(const QUrl& url)
{
    // A user name or password in the URL is refused too. The loopback test for plain http looks at
    // the URL's own host, not at where a HostMap would send it.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && IsLoopbackHost(url.host());
}

QNetworkRequest RequestFor(const QUrl& url, const Route& route)
{
    QUrl target = url;
    target.setHost(route.connectHost);
    target.setPort(route.port);
    QNetworkRequest request(target);
    request.setRawHeader("Accept", "application/xml, text/xml");
    // Setting this header by hand also turns off Qt's automatic decompression, so the bytes
    // counted against the limit are the bytes received.
    request.setRawHeader("Accept-Encoding", "identity");
    if (route.connectHost != url.host()) {
        // A moved host keeps its name for HTTP and for the certificate check.
        request.setRawHeader("Host", url.host().toLatin1());
        request.setPeerVerifyName(url.host());
    }
    // A redirect comes back as an ordinary answer with its 3xx status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(LookupTlsConfiguration());
    return request;
}

} // namespace

Route RouteTo(const HostMap& map, const QString& host, quint16 port)
{
    // Keys are matched in lower case, so an entry keyed with capitals is never found.
    const QString key = host.toLower() + QLatin1Char(':') + QString::number(port);
    if (const auto it = map.constFind(key); it != map.constEnd())
        return {true, it->address.toString(), it->port};
    if (!map.isEmpty() && !IsLoopbackHost(host))
        return {false, {}, port};
    return {true, host, port};
}

QSslConfiguration LookupTlsConfiguration()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    const QString extra = qEnvironmentVariable("SSL_CERT_FILE");
    if (!extra.isEmpty())
        tls.addCaCertificates(extra);
    return tls;
}

QString FetchResultText(const FetchResult& r)
{
    switch (r.kind) {
    case FetchResult::Kind::kAnswered:
        return QStringLiteral("HTTP %1").arg(r.status);
    case FetchResult::Kind::kRefusedUrl:
        return QStringLiteral("HTTPS ではないので問い合わせていません");
    case FetchResult::Kind::kUnreachable:
        return QStringLiteral("接続できません");
    case FetchResult::Kind::kTimedOut:
        return QStringLiteral("時間切れ");
    case FetchResult::Kind::kTooLarge:
        return QStringLiteral("応答が大きすぎます");
    case FetchResult::Kind::kCancelled:
        return QStringLiteral("中止");
    case FetchResult::Kind::kFailed:
        break;
    }
    return QStringLiteral("失敗: %1").arg(r.detail);
}

Fetch::Fetch(QNetworkAccessManager& network, const HostMap& hosts, int timeoutMs, qint64 maxBytes)
    : network_(network), hosts_(hosts), timeoutMs_(timeoutMs), maxBytes_(maxBytes)
{
    // Started once per request and not restarted by arriving data, so it limits the whole transfer
    // rather than a pause.
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Finish(ResultOf(FetchResult::Kind::kTimedOut)); });
}

Fetch::~Fetch() { Cancel(); }

void Fetch::Start(const QUrl& url, Done done)
{
    Cancel();
    done_ = std::move(done);
    if (!IsAllowedUrl(url))
        return Finish(ResultOf(FetchResult::Kind::kRefusedUrl));
    const quint16 port = static_cast<quint16>(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    const Route route = RouteTo(hosts_, url.host(), port);
    if (!route.reachable)
        return Finish(ResultOf(FetchResult::Kind::kUnreachable));
    reply_ = network_.get(RequestFor(url, route));
    // One byte beyond the limit is enough for OnReadyRead to notice an excess, while Qt buffers no
    // more than that.
    reply_->setReadBufferSize(maxBytes_ + 1);
    QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [this] { OnReadyRead(); });
    QObject::connect(reply_, &QNetworkReply::finished, reply_, [this] { OnFinished(); });
    timer_.start(timeoutMs_);
}

void Fetch::OnReadyRead()
{
    if (reply_ == nullptr)
        return;
    // A missing Content-Length reads as 0, leaving the count of bytes to decide. It is checked
    // before reading, so body_ never grows past maxBytes_; exactly maxBytes_ is accepted.
    const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > maxBytes_ || body_.size() + reply_->bytesAvailable() > maxBytes_)
        return Finish(ResultOf(FetchResult::Kind::kTooLarge));
    body_.append(reply_->readAll());
}

void Fetch::OnFinished()
{
    FetchResult result;
    result.kind = FetchResult::Kind::kAnswered;
    result.status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // No HTTP status means no response arrived at all; an error status such as 404 still counts as
    // kAnswered.
    if (result.status == 0)
        result = ResultOf(FetchResult::Kind::kFailed, reply_->errorString().left(300));
    OnReadyRead();
    if (reply_ != nullptr)
        Finish(std::move(result));
}

void Fetch::Finish(FetchResult result)
{
    timer_.stop();
    if (QNetworkReply* reply = reply_) {
        // abort() can emit finished, so the reply is forgotten and disconnected first. deleteLater
        // is needed because this may run inside one of the reply's own signals.
        reply_ = nullptr;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
    if (result.kind == FetchResult::Kind::kAnswered)
        result.body = std::move(body_);
    body_.clear();
    // Moved out before the call, since the callback may call Start again and store a new one.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(std::move(result));
}

void Fetch::Cancel()
{
    done_ = nullptr;
    if (reply_ != nullptr)
        Finish(ResultOf(FetchResult::Kind::kCancelled));
    timer_.stop();
}

} // namespace setup
