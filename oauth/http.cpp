#include "oauth/http.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include "base/secret.h"
#include "oauth/endpoint.h"
#include "oauth/no_dump.h"

namespace oauth {

namespace {

void Wipe(QByteArray& bytes)
{
    base::WipeBytes(bytes.data(), bytes.size());
    bytes.clear();
}

// Wipes the bytes every copy of `bytes` shares: data() would detach and wipe
// only a fresh copy of its own while Qt's copy kept the form. Read-only data
// (a literal, fromRawData) has no capacity and is left alone.
void WipeShared(QByteArray& bytes)
{
    if (bytes.capacity() != 0)
        base::WipeBytes(const_cast<char*>(bytes.constData()), bytes.size());
    bytes = QByteArray();
}

QNetworkRequest RequestFor(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // A token endpoint that redirects is not followed: the form would go on
    // to an address nobody checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Answers may carry tokens, so none is read from or left in a cache the manager may have.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(SignInTlsConfiguration());
    return request;
}

HttpResult ResultOf(HttpResult::Kind kind)
{
    HttpResult result;
    result.kind = kind;
    return result;
}

} // namespace

QSslConfiguration SignInTlsConfiguration()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // Qt reads the system's folders itself; OpenSSL's own override, which
    // the POP3 connection honours, is added here.
    const QString extra = qEnvironmentVariable("SSL_CERT_FILE");
    if (!extra.isEmpty())
        tls.addCaCertificates(extra);
    return tls;
}

HttpPost::HttpPost(QNetworkAccessManager& network, Limits limits) : network_(network), limits_(limits)
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Finish(ResultOf(HttpResult::Kind::kTimedOut)); });
}

HttpPost::~HttpPost() { Cancel(); }

void HttpPost::Start(const QUrl& url, QByteArray form, Done done)
{
    Cancel();
    done_ = std::move(done);
    KeepOutOfCoreDumps();
    if (!IsAllowedEndpoint(url)) {
        Wipe(form);
        Finish(ResultOf(HttpResult::Kind::kRefusedUrl));
        return;
    }
    // Qt's upload shares these bytes until the reply is done: kept here, and
    // wiped in place by Finish().
    sent_ = std::move(form);
    reply_ = network_.post(RequestFor(url), sent_);
    QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [this] { OnReadyRead(); });
    QObject::connect(reply_, &QNetworkReply::finished, reply_, [this] {
        HttpResult result;
        result.kind = HttpResult::Kind::kAnswered;
        result.status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (result.status == 0) {
            result.kind = HttpResult::Kind::kFailed;
            result.detail = reply_->errorString().left(300);
        }
        OnReadyRead();
        if (reply_ != nullptr)
            Finish(std::move(result));
    });
    timer_.start(limits_.timeoutMs);
}

void HttpPost::OnReadyRead()
{
    if (reply_ == nullptr)
        return;
    // A missing Content-Length reads as 0, so the running total is checked as well. With 1048576
    // allowed, 1000000 gathered and 48576 waiting still pass; one byte more ends the request.
    const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > limits_.maxBytes || body_.size() + reply_->bytesAvailable() > limits_.maxBytes) {
        Finish(ResultOf(HttpResult::Kind::kTooLarge));
        return;
    }
    body_.append(reply_->readAll());
}

void HttpPost::Finish(HttpResult result)
{
    timer_.stop();
    if (reply_ != nullptr) {
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
    // Finished or aborted: Qt reads no more of the form.
    WipeShared(sent_);
    if (result.kind == HttpResult::Kind::kAnswered)
        result.body = std::move(body_);
    Wipe(body_);
    Done done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(std::move(result));
}

void HttpPost::Cancel()
{
    // Cleared first, so that Finish finds nothing to call.
    done_ = nullptr;
    if (reply_ != nullptr)
        Finish(ResultOf(HttpResult::Kind::kCancelled));
    timer_.stop();
}

} // namespace oauth
