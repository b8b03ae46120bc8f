#pragma once
// Loopback stand-ins for the look-up tests, on the test's own event loop: a
// DNS server on a random 127.x.y.z:53 (QDnsLookup asks port 53 only; the
// tests run as root), one HTTPS server for every named web host, and POP3
// servers that greet and answer CAPA.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QSslServer>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>
#include <memory>
#include <vector>

namespace setuptest {

// Runs events until `done()` or `ms` pass; gives done().
bool RunUntil(const std::function<bool()>& done, int ms = 15000);

class DnsStandIn {
public:
    DnsStandIn(); // binds a random 127/8 address, port 53
    QHostAddress Address() const { return address_; }
    bool Listening() const { return socket_.state() == QAbstractSocket::BoundState; }

    void AddMx(const QString& name, quint16 preference, const QString& exchange);
    void AddSrv(const QString& name, quint16 priority, quint16 weight, quint16 port, const QString& target);
    QSet<QString> silent; // names asked about that get no answer at all
    QStringList asked;    // "name TYPE" of every question

private:
    void OnDatagram();
    QByteArray Answer(const QByteArray& query);

    QUdpSocket socket_;
    QHostAddress address_;
    QHash<QString, std::vector<std::pair<quint16, QByteArray>>> records_; // name -> (type, rdata)
};

// What the HTTPS stand-in does for one host and path.
struct WebAnswer {
    enum class Mode { kBody, kHugeAnnounced, kHugeStreamed, kDrip };
    int status = 200;
    QByteArray body;
    Mode mode = Mode::kBody;
};

class HttpsStandIn {
public:
    // A certificate from the test CA for every name in `names`.
    explicit HttpsStandIn(const std::vector<std::string>& names);
    quint16 Port() const { return server_.serverPort(); }

    QHash<QString, WebAnswer> answers; // "host/path" (no query) -> answer; others get 404
    QStringList requests;              // "host target" of every request

private:
    void OnConnection();
    void OnRequest(QSslSocket* socket, const QByteArray& head);

    QSslServer server_;
};

// A POP3 server: greeting, then CAPA and QUIT; the greeting may be anything.
class Pop3StandIn {
public:
    // With TLS, a certificate from the test CA for `names`.
    explicit Pop3StandIn(bool tls, const std::vector<std::string>& names = {"localhost"});
    quint16 Port() const { return server_->serverPort(); }
    QByteArray greeting = "+OK ready\r\n";
    QByteArray capa = "+OK\r\nUSER\r\nUIDL\r\n.\r\n";
    bool silent = false;
    int connections = 0;
    QByteArrayList commands;

private:
    std::unique_ptr<QTcpServer> server_;
};

} // namespace setuptest
