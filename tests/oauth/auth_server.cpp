/*
 * Plays the HTTP side of an OAuth sign-in: OnConnection() gathers bytes until a request's head and
 * body are in, Respond() picks a handler by method and path, and HttpAnswer() turns the result
 * into bytes. Authorize() and Token() are tied by lastAuthorize: the challenge stored by the first
 * is what the second checks a verifier against, so /authorize has to come before a token request
 * that carries a code. The work runs in signal handlers, so a test must keep the event loop
 * turning and queue its scripted answers before the request that uses them.
 */
#include "auth_server.h"

#include <QDateTime>
#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <openssl/sha.h>

namespace oauthtest {

namespace {

// The S256 transform of PKCE: the 32 digest bytes become 43 characters of the URL alphabet,
// because the one '=' of padding is dropped. With the padding kept, the result could not equal a
// proper challenge.
QByteArray Sha256Base64Url(const QByteArray& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.constData()), text.size(), digest);
    return QByteArray(reinterpret_cast<const char*>(digest), sizeof digest)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A header in `extraHeaders` must bring its own CRLF, as the blank line that ends the head follows
// directly.
QByteArray HttpAnswer(int status, const QByteArray& body, const QByteArray& extraHeaders = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

AuthServer::AuthServer() : server_(std::make_unique<QTcpServer>()) { Listen(); }

AuthServer::AuthServer(const QString& certFile, const QString& keyFile) : scheme_(QStringLiteral("https"))
{
    auto tls = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(QSslCertificate::fromPath(certFile));
    QFile key(keyFile);
    // The key is parsed as an EC key in PEM form; one of another algorithm would come out as a
    // null QSslKey.
    if (key.open(QIODevice::ReadOnly))
        config.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls->setSslConfiguration(config);
    server_ = std::move(tls);
    Listen();
}

void AuthServer::Listen()
{
    // Port 0 lets the system choose a free port, so an address for the client can be built only
    // after this call.
    server_->listen(QHostAddress::LocalHost, 0);
    startedMs_ = NowMs();
    // This signal comes once a socket is in the queue, which for QSslServer is after the TLS
    // handshake; newConnection can come before nextPendingConnection() has anything to give.
    QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] { OnConnection(); });
}

AuthServer::~AuthServer() { server_->close(); }

QString AuthServer::Url(const char* path) const
{
    return QStringLiteral("%1://127.0.0.1:%2/%3").arg(scheme_).arg(Port()).arg(QLatin1String(path));
}

Answer AuthServer::Tokens(const char* access, const char* refresh, int expiresIn)
{
    QByteArray body = QByteArray("{\"token_type\":\"Bearer\",\"access_token\":\"") + access
                      + "\",\"expires_in\":" + QByteArray::number(expiresIn);
    // The object stays open until the return, so the refresh token can be left out: ("a", nullptr,
    // 60) ends in "expires_in":60}.
    if (refresh != nullptr)
        body += QByteArray(",\"refresh_token\":\"") + refresh + '"';
    return {200, body + '}'};
}

Answer AuthServer::Error(const char* error, int status)
{
    return {status, QByteArray("{\"error\":\"") + error + "\",\"error_description\":\"said by the server\"}"};
}

void AuthServer::OnConnection()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        ++connections;
        socket->setParent(server_.get());
        // One buffer per connection, shared with the handler, since a request may arrive in
        // several reads.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            const QList<QByteArray> lines = head.split('\n');
            qsizetype length = 0;
            for (const QByteArray& line : lines)
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (buffer->size() < end + 4 + length)
                return;
            const QList<QByteArray> request = lines.first().trimmed().split(' ');
            const QByteArray reply = Respond(request.value(0), QUrl(QString::fromLatin1(request.value(1))),
                                             buffer->mid(end + 4, length));
            if (reply.isEmpty())
                return; // silent: the client gives up by itself
            socket->write(reply);
            socket->disconnectFromHost();
        });
    }
}

QByteArray AuthServer::Respond(const QByteArray& method, const QUrl& target, const QByteArray& body)
{
    const QString path = target.path();
    if (method == "GET" && path == QLatin1String("/authorize"))
        return Authorize(target);
    Answer answer;
    if (method == "POST" && path == QLatin1String("/token")) {
        const QUrlQuery form(QString::fromLatin1(body));
        // Recorded before an answer is chosen, so refused and silent requests count too; both
        // lists grow together and share their indexes.
        tokenRequests.push_back(form);
        tokenRequestMs.push_back(NowMs() - startedMs_);
        answer = Token(form);
    } else if (method == "POST" && path == QLatin1String("/devicecode")) {
        answer = deviceAnswer;
    } else {
        answer = {404, "{}"};
    }
    return answer.silent ? QByteArray() : HttpAnswer(answer.status, answer.body);
}

QByteArray AuthServer::Authorize(const QUrl& target)
{
    lastAuthorize = QUrlQuery(target);
    QUrl back(lastAuthorize.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    QUrlQuery query;
    const QString state = lastAuthorize.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (authorizeError.isEmpty())
        query.addQueryItem(QStringLiteral("code"), QLatin1String(kCode));
    else
        query.addQueryItem(QStringLiteral("error"), authorizeError);
    // The state goes back with an error as well as with a code, so the client can match either to
    // its own request.
    query.addQueryItem(QStringLiteral("state"), forcedState.isEmpty() ? state : forcedState);
    back.setQuery(query);
    return HttpAnswer(302, {}, "Location: " + back.toEncoded() + "\r\n");
}

Answer AuthServer::Token(const QUrlQuery& form)
{
    const QString grant = form.queryItemValue(QStringLiteral("grant_type"), QUrl::FullyDecoded);
    if (grant == QLatin1String("authorization_code")) {
        const QByteArray verifier = form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded).toLatin1();
        const QByteArray challenge = lastAuthorize.queryItemValue(QStringLiteral("code_challenge")).toLatin1();
        // The last code request decides this flag; other grants leave it alone. A challenge sent
        // with a method other than S256 fails even if the hash matches.
        pkceChecked = !verifier.isEmpty() && Sha256Base64Url(verifier) == challenge
                      && lastAuthorize.queryItemValue(QStringLiteral("code_challenge_method")) == QLatin1String("S256");
        const bool codeOk = form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded) == QLatin1String(kCode);
        if (!pkceChecked || !codeOk)
            return Error("invalid_grant");
    }
    // Reached by other grants directly and by a code grant only after its checks, so a refused
    // code uses up no queued answer.
    if (tokenAnswers.empty())
        return Tokens("access-from-code", "refresh-from-code");
    Answer next = tokenAnswers.front();
    tokenAnswers.pop_front();
    return next;
}

} // namespace oauthtest
