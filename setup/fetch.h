#pragma once
// The network side of the look-up: where a host really is (tests send named
// hosts to loopback stand-ins), and one bounded HTTPS GET.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>

namespace setup {

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

// Named hosts moved elsewhere, keyed "host:port" ("autoconfig.example.test:
// 443"). For tests only: when the map is not empty, every host that is not
// in it counts as unreachable, so a test never reaches the network. The
// certificate is still checked for the name, not for the address.
using HostMap = QHash<QString, Endpoint>;

// Where to connect for `host`:`port`: the map's endpoint, the host itself
// (nullopt address: resolve the name), or nothing (unreachable under a map).
struct Route {
    bool reachable = true;
    QString connectHost; // what to connect to: an address text or the name
    quint16 port = 0;
};
Route RouteTo(const HostMap& map, const QString& host, quint16 port);

// The TLS of every look-up connection: peer verified against the system
// store plus SSL_CERT_FILE (as OpenSSL reads it), TLS 1.2 or later.
QSslConfiguration LookupTlsConfiguration();

struct FetchResult {
    enum class Kind { kAnswered, kRefusedUrl, kUnreachable, kTimedOut, kTooLarge, kFailed, kCancelled };
    Kind kind = Kind::kFailed;
    int status = 0;
    QByteArray body;
    QString detail; // Qt's words for a failure
};

// Plain words for a result that gave no file ("時間切れ", "大きすぎる", "404").
QString FetchResultText(const FetchResult& r);

// One GET of `url`: https (or http to a loopback host) only, no redirect
// followed, no cookies, no compression, at most `maxBytes` of body and
// `timeoutMs` in all. `done` is called once on this thread, unless Cancel()
// or the destructor comes first.
class Fetch {
public:
    using Done = std::function<void(FetchResult)>;
    Fetch(QNetworkAccessManager& network, const HostMap& hosts, int timeoutMs, qint64 maxBytes);
    ~Fetch();
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;

    void Start(const QUrl& url, Done done);
    void Cancel();

private:
    void OnReadyRead();
    void OnFinished();
    void Finish(FetchResult result);

    QNetworkAccessManager& network_;
    const HostMap& hosts_;
    int timeoutMs_;
    qint64 maxBytes_;
    QPointer<QNetworkReply> reply_;
    QTimer timer_;
    QByteArray body_;
    Done done_;
};

} // namespace setup
