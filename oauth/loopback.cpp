#include "oauth/loopback.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <optional>

namespace oauth {

namespace {

constexpr char kIdleTimer[] = "idle";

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

// What a request line asks: a redirect, or the status of the page that
// answers it (400 for no HTTP request, 404 for another path or no code).
struct Request {
    int status = 400;
    std::optional<Redirect> redirect;
};

// Reads request line "GET /?code=...&state=... HTTP/1.1".
Request RequestOf(const QByteArray& requestLine)
{
    const QList<QByteArray> parts = requestLine.trimmed().split(' ');
    if (parts.size() != 3 || parts[0] != "GET" || !parts[2].startsWith("HTTP/1."))
        return {400, std::nullopt};
    const QUrl target(QString::fromLatin1(parts[1]), QUrl::StrictMode);
    if (!target.isValid())
        return {400, std::nullopt};
    const QUrlQuery query(target);
    Redirect r{Field(query, "code"), Field(query, "state"), Field(query, "error"),
               Field(query, "error_description").left(300).simplified()};
    if (target.path() != QLatin1String("/") || (r.code.isEmpty() && r.error.isEmpty()))
        return {404, std::nullopt};
    return {200, std::move(r)};
}

// Ends a connection now, answered or not.
void Drop(QTcpSocket* socket)
{
    socket->abort();
    socket->deleteLater();
}

void Answer(QTcpSocket* socket, int status, const QString& text)
{
    socket->write(Page(status, text));
    socket->disconnectFromHost();
}

} // namespace

RedirectListener::RedirectListener(ListenerLimits limits) : limits_(limits) {}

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
    // Connections are the server's children and go with it; until then they
    // must not reach this listener, which may be gone by then.
    for (auto& server : servers_) {
        server->close();
        for (QTcpSocket* socket : server->findChildren<QTcpSocket*>()) {
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            socket->abort();
        }
        server.release()->deleteLater();
    }
    servers_.clear();
}

void RedirectListener::Accept(QTcpServer& server)
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        if (*open_ >= limits_.maxConnections) {
            Drop(socket); // a flood must not take all of the process's descriptors
            continue;
        }
        socket->setParent(&server);
        Track(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { OnRequestLine(socket); });
    }
}

// Counts the connection while it lives and bounds its time: `idleMs` without
// a byte, `lifeMs` in all.
void RedirectListener::Track(QTcpSocket* socket)
{
    ++*open_;
    // Qt buffers no more than that: one byte over tells a request too long.
    socket->setReadBufferSize(limits_.maxRequestBytes + 1);
    QObject::connect(socket, &QObject::destroyed, [open = open_] { --*open; });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(limits_.lifeMs, socket, [socket] { Drop(socket); });
    auto* idle = new QTimer(socket);
    idle->setObjectName(QLatin1String(kIdleTimer));
    idle->setSingleShot(true);
    QObject::connect(idle, &QTimer::timeout, socket, [socket] { Drop(socket); });
    QObject::connect(socket, &QTcpSocket::readyRead, idle, qOverload<>(&QTimer::start));
    idle->start(limits_.idleMs);
}

void RedirectListener::OnRequestLine(QTcpSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > limits_.maxRequestBytes)
            Drop(socket);
        return;
    }
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    delete socket->findChild<QTimer*>(QLatin1String(kIdleTimer)); // answering is no idling
    // The answer outlives the listener, which the handler may close: the
    // socket goes once it is sent, or at the latest by its timer.
    socket->setParent(nullptr);
    Request request = RequestOf(socket->readLine(limits_.maxRequestBytes));
    if (!request.redirect || !received_)
        return Answer(socket, request.redirect ? 404 : request.status,
                      request.status == 400 ? QStringLiteral("Bad request") : QStringLiteral("Not found"));
    // Out of the listener while it runs: a handler that takes the redirect
    // may close or delete the listener; one that refuses it may not.
    Received received = std::move(received_);
    received_ = nullptr;
    const Verdict verdict = received(*request.redirect);
    if (!verdict.taken)
        received_ = std::move(received);
    Answer(socket, verdict.taken ? 200 : 400, verdict.page);
}

} // namespace oauth
