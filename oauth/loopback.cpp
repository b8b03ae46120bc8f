#include "oauth/loopback.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <optional>

namespace oauth {

namespace {

constexpr qint64 kMaxRequest = 8 * 1024;
constexpr int kConnectionMs = 10000;

QByteArray Page(int status, const QString& text)
{
    const QByteArray body = text.toUtf8() + '\n';
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
           + "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close"
             "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QString Field(const QUrlQuery& query, const char* key)
{
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded).left(4096);
}

// The redirect carried by request line "GET /?code=...&state=... HTTP/1.1",
// or none when the line is no such request.
std::optional<Redirect> RedirectOf(const QByteArray& requestLine)
{
    const QList<QByteArray> parts = requestLine.trimmed().split(' ');
    if (parts.size() != 3 || parts[0] != "GET" || !parts[2].startsWith("HTTP/1."))
        return std::nullopt;
    const QUrl target(QString::fromLatin1(parts[1]), QUrl::StrictMode);
    if (!target.isValid() || target.path() != QLatin1String("/"))
        return std::nullopt;
    const QUrlQuery query(target);
    Redirect r{Field(query, "code"), Field(query, "state"), Field(query, "error"),
               Field(query, "error_description").left(300).simplified()};
    if (r.code.isEmpty() && r.error.isEmpty())
        return std::nullopt;
    return r;
}

} // namespace

RedirectListener::RedirectListener() = default;

RedirectListener::~RedirectListener() { Close(); }

bool RedirectListener::Listen(Received received)
{
    Close();
    received_ = std::move(received);
    auto v4 = std::make_unique<QTcpServer>();
    if (!v4->listen(QHostAddress::LocalHost, 0))
        return false;
    servers_.push_back(std::move(v4));
    // "localhost" in a redirect may reach ::1 first; the same port there too,
    // when this machine has IPv6 and the port is free.
    auto v6 = std::make_unique<QTcpServer>();
    if (v6->listen(QHostAddress::LocalHostIPv6, Port()))
        servers_.push_back(std::move(v6));
    for (auto& server : servers_) {
        QTcpServer* s = server.get();
        QObject::connect(s, &QTcpServer::newConnection, s, [this, s] { Accept(*s); });
    }
    return true;
}

quint16 RedirectListener::Port() const { return servers_.empty() ? 0 : servers_.front()->serverPort(); }

void RedirectListener::Close()
{
    // Later, not now: Close may be called from a connection's own handler.
    // Connections are the server's children and go with it.
    for (auto& server : servers_) {
        server->close();
        server.release()->deleteLater();
    }
    servers_.clear();
}

void RedirectListener::Accept(QTcpServer& server)
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        socket->setParent(&server);
        QTimer::singleShot(kConnectionMs, socket, [socket] { socket->abort(); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest)
                    socket->abort();
                return;
            }
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            // The answer outlives the listener, which the handler may close:
            // the socket goes once it is sent, or at the latest by its timer.
            socket->setParent(nullptr);
            const std::optional<Redirect> redirect = RedirectOf(socket->readLine(kMaxRequest));
            if (!redirect || !received_) {
                socket->write(Page(404, QStringLiteral("Not found")));
                socket->disconnectFromHost();
                return;
            }
            Received received = std::move(received_);
            received_ = nullptr;
            socket->write(Page(200, received(*redirect)));
            socket->disconnectFromHost();
        });
    }
}

} // namespace oauth
