#pragma once
// One bounded form POST to a sign-in endpoint: HTTPS (or loopback HTTP) only,
// certificates checked against the system's store (and SSL_CERT_FILE, as
// OpenSSL reads it for the POP3 connection), no redirect followed, at most
// Limits::maxBytes of answer and Limits::timeoutMs in all. Runs on the
// calling thread's event loop; never blocks.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>

namespace oauth {

struct Limits {
    int timeoutMs = 30000;
    qint64 maxBytes = 1024 * 1024;
};

struct HttpResult {
    enum class Kind {
        kAnswered,   // the server answered; `status` and `body` hold it
        kRefusedUrl, // not https and not loopback http: nothing was sent
        kTimedOut,
        kTooLarge,
        kFailed,     // no answer: DNS, connection, TLS; `detail` says which
        kCancelled,
    };
    Kind kind = Kind::kFailed;
    int status = 0;
    QByteArray body; // may hold tokens: the receiver wipes it
    QString detail;  // Qt's words for a failure, never a request's content
};

// Posts `form` (application/x-www-form-urlencoded; its bytes, which Qt's
// upload shares, are wiped in place once the reply is finished or aborted) to
// `url` and calls `done` once, on this thread, unless cancelled first by
// Cancel() or by deleting the object.
class HttpPost {
public:
    using Done = std::function<void(HttpResult)>;
    HttpPost(QNetworkAccessManager& network, Limits limits);
    ~HttpPost();
    HttpPost(const HttpPost&) = delete;
    HttpPost& operator=(const HttpPost&) = delete;

    void Start(const QUrl& url, QByteArray form, Done done);
    // Aborts a running request; `done` is not called.
    void Cancel();
    bool Running() const { return reply_ != nullptr; }

private:
    void OnReadyRead();
    void Finish(HttpResult result);

    QNetworkAccessManager& network_;
    Limits limits_;
    QPointer<QNetworkReply> reply_;
    QTimer timer_;
    QByteArray body_;
    QByteArray sent_; // the form, shared with Qt's upload until Finish wipes it
    Done done_;
};

// The Qt SSL configuration of every sign-in request.
QSslConfiguration SignInTlsConfiguration();

} // namespace oauth
