/*
 * Runs small DNS, HTTPS and POP3 servers on loopback within the test process and notes what they
 * are asked. They work through Qt signals, so they answer only while an event loop turns, which
 * RunUntil does for a waiting test. A test fills in records, answers and flags first; they are
 * read when a query, request or connection arrives. DNS replies are built byte by byte from the
 * stored records, web answers are found by host and path, and POP3 answers line by line. The TLS
 * servers share one way of getting a certificate, ServerConfig.
 */
#include "stand_ins.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QSslKey>
#include <QSslSocket>
#include <QtEndian>

#include "tests/support/tls_test_setup.h"

namespace setuptest {

// Tests the condition before each slice of about 10 ms, so one that already holds returns at once.
// It is asked again at the end, so a condition met in the last slice still counts as success.
bool RunUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QEventLoop loop;
        // Makes exec return even when nothing else happens; without it a quiet loop would never
        // get back to the deadline.
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

namespace {

QByteArray EncodeName(const QString& name)
{
    QByteArray out;
    for (const QString& label : name.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        const QByteArray l = label.toLatin1();
        out += char(l.size());
        out += l;
    }
    return out + '\0';
}

// Most significant byte first, as DNS wants it: 995 is written as 03 E3.
void Put16(QByteArray& out, quint16 v)
{
    out += char(v >> 8);
    out += char(v & 0xff);
}

// The question's name (lower-cased) and where the question ends; -1 when broken.
qsizetype ReadName(const QByteArray& q, qsizetype at, QString& name)
{
    QStringList labels;
    while (at < q.size() && q[at] != 0) {
        const int len = static_cast<unsigned char>(q[at]);
        // A length above 63 would be a compression pointer, which is not followed here, and a
        // label must not run past the end of the query.
        if (len > 63 || at + 1 + len > q.size())
            return -1;
        // Lowered here, so the names given to AddMx, AddSrv and silent must be in lower case to
        // match.
        labels.append(QString::fromLatin1(q.mid(at + 1, len)).toLower());
        at += 1 + len;
    }
    name = labels.join(QLatin1Char('.'));
    return at < q.size() ? at + 1 : -1;
}

// A stand-in server's TLS settings: a certificate (kept under `name`) for
// `names`, and no client certificate asked for.
QSslConfiguration ServerConfig(const std::string& name, const std::vector<std::string>& names)
{
    testsupport::CertRequest request;
    request.dnsNames = names;
    const auto options = testsupport::ServerWith(name, request);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(QSslCertificate::fromPath(QString::fromStdString(options.certFile)));
    QFile key(QString::fromStdString(options.keyFile));
    // The key is read as an EC key in PEM form, so the certificate helper has to supply that kind.
    if (key.open(QIODevice::ReadOnly))
        config.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

} // namespace

DnsStandIn::DnsStandIn()
{
    for (int tries = 0; tries < 20 && !Listening(); ++tries) {
        QRandomGenerator* r = QRandomGenerator::global();
        address_ = QHostAddress((127u << 24) | (r->bounded(1u, 255u) << 16) | (r->bounded(0u, 256u) << 8)
                                | r->bounded(2u, 255u));
        socket_.bind(address_, 53);
    }
    QObject::connect(&socket_, &QUdpSocket::readyRead, [this] { OnDatagram(); });
}

void DnsStandIn::AddMx(const QString& name, quint16 preference, const QString& exchange)
{
    QByteArray rdata;
    Put16(rdata, preference);
    rdata += EncodeName(exchange);
    // Records add up under a name, whatever their type; Answer picks those of the type asked for.
    records_[name].push_back({15, rdata});
}

void DnsStandIn::AddSrv(const QString& name, quint16 priority, quint16 weight, quint16 port, const QString& target)
{
    QByteArray rdata;
    Put16(rdata, priority);
    Put16(rdata, weight);
    Put16(rdata, port);
    rdata += EncodeName(target);
    records_[name].push_back({33, rdata});
}

void DnsStandIn::OnDatagram()
{
    // Takes everything that is waiting, because readyRead is not emitted again while an earlier
    // datagram lies unread.
    while (socket_.hasPendingDatagrams()) {
        QHostAddress from;
        quint16 port = 0;
        QByteArray query(static_cast<int>(socket_.pendingDatagramSize()), '\0');
        socket_.readDatagram(query.data(), query.size(), &from, &port);
        const QByteArray answer = Answer(query);
        // An empty answer means that nothing is sent, and the asker runs into its own timeout.
        if (!answer.isEmpty())
            socket_.writeDatagram(answer, from, port);
    }
}

QByteArray DnsStandIn::Answer(const QByteArray& query)
{
    QString name;
    // The DNS header takes 12 bytes and the question starts right after it. The size is tested
    // first so that ReadName starts within the query.
    const qsizetype end = query.size() >= 12 ? ReadName(query, 12, name) : -1;
    // Type and class, two bytes each, must follow the name.
    if (end < 0 || end + 4 > query.size())
        return {};
    const quint16 type = qFromBigEndian<quint16>(query.constData() + end);
    // Noted before the test for silence, so a question that gets no reply still appears in asked,
    // for example as "nothing.test 15".
    asked.append(name + QLatin1Char(' ') + QString::number(type));
    if (silent.contains(name))
        return {};
    std::vector<QByteArray> rdatas;
    // A known name without a record of this type gets a successful reply with no answers, not
    // NXDOMAIN.
    for (const auto& [t, rdata] : records_.value(name))
        if (t == type)
            rdatas.push_back(rdata);
    // The reply repeats the query's id, by which the asker matches the two.
    QByteArray out = query.left(2);
    Put16(out, records_.contains(name) ? 0x8180 : 0x8183); // an answer; NXDOMAIN for an unknown name
    Put16(out, 1);
    Put16(out, static_cast<quint16>(rdatas.size()));
    Put16(out, 0);
    Put16(out, 0);
    out += query.mid(12, end + 4 - 12);
    for (const QByteArray& rdata : rdatas) {
        // The top two bits mark a pointer and the rest is the offset 12, where the question begins
        // in the reply as well.
        Put16(out, 0xC00C); // the question's name
        Put16(out, type);
        Put16(out, 1);
        // The time to live is 32 bits wide, written as two halves: 0 and 60 make 60 seconds.
        Put16(out, 0);
        Put16(out, 60);
        Put16(out, static_cast<quint16>(rdata.size()));
        out += rdata;
    }
    return out;
}

// ---- HTTPS -------------------------------------------------------------------------

HttpsStandIn::HttpsStandIn(const std::vector<std::string>& names)
{
    server_.setSslConfiguration(
        ServerConfig("setup-web-" + std::to_string(names.size()) + names.front(), names));
    // Port 0 lets the system choose a free port, so tests must take the real one from Port().
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] { OnConnection(); });
}

void HttpsStandIn::OnConnection()
{
    while (QTcpSocket* tcp = server_.nextPendingConnection()) {
        auto* socket = static_cast<QSslSocket*>(tcp);
        socket->setParent(&server_);
        // Shared because the lambda is copied into the connection and also called directly below;
        // both copies have to add to the same buffer.
        auto head = std::make_shared<QByteArray>();
        auto read = [this, socket, head] {
            head->append(socket->readAll());
            // A request may come in pieces, so nothing is done before the blank line. Clearing the
            // buffer afterwards lets another request follow on the same connection.
            if (head->contains("\r\n\r\n")) {
                OnRequest(socket, *head);
                head->clear();
            }
        };
        QObject::connect(socket, &QSslSocket::readyRead, socket, read);
        read(); // what came with the handshake
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void HttpsStandIn::OnRequest(QSslSocket* socket, const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray target = lines.value(0).split(' ').value(1);
    QByteArray host;
    for (const QByteArray& line : lines)
        if (line.toLower().startsWith("host:"))
            host = line.mid(5).trimmed();
    requests.append(QString::fromLatin1(host + ' ' + target));
    // The query is cut off for the search, while requests above keeps it: a file served for a path
    // is found whatever parameters the look-up adds.
    const QString key = QString::fromLatin1(host + target.split('?').value(0));
    const WebAnswer answer = answers.value(key, WebAnswer{404, "not here"});
    const QByteArray status = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Type: text/xml\r\n";
    switch (answer.mode) {
    case WebAnswer::Mode::kBody:
        socket->write(status + "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body);
        return;
    case WebAnswer::Mode::kHugeAnnounced:
        // Announces 100 MiB but sends only the opening tag and leaves the connection open, so a
        // client that waits for the full length gets no further.
        socket->write(status + "Content-Length: 104857600\r\n\r\n<clientConfig>");
        return;
    case WebAnswer::Mode::kHugeStreamed:
    case WebAnswer::Mode::kDrip: {
        // No length: the body ends only when the connection does, which it never does.
        socket->write(status + "Connection: close\r\n\r\n<clientConfig version=\"1.1\">");
        const bool huge = answer.mode == WebAnswer::Mode::kHugeStreamed;
        // A child of the socket, so the stream stops when the socket is deleted after a
        // disconnect.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, huge] {
            // If the client stops reading, the unsent data stays below 320 KiB: under 256 KiB
            // waiting, plus one block of 64.
            if (socket->bytesToWrite() < 256 * 1024)
                socket->write(huge ? QByteArray(64 * 1024, ' ') : QByteArray(" "));
        });
        timer->start(huge ? 5 : 100);
        return;
    }
    }
}

// ---- POP3 --------------------------------------------------------------------------

Pop3StandIn::Pop3StandIn(bool tls, const std::vector<std::string>& names)
{
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(ServerConfig("setup-pop3-" + names.front(), names));
        server_ = std::move(server);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    server_->listen(QHostAddress::LocalHost, 0);
    const bool encrypted = tls;
    QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, [this, encrypted] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            ++connections;
            socket->setParent(server_.get());
            // A silent server accepts the connection but sends no greeting. The greeting is read
            // at this moment, so it has to be set before the client connects.
            auto greet = [this, socket] { if (!silent) socket->write(greeting); };
            // QSslServer hands a connection over once its handshake is done.
            Q_UNUSED(encrypted);
            greet();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A command that has arrived only in part stays in the socket's buffer until its
                // line end comes.
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine().trimmed();
                    commands.append(line);
                    // Only the exact line CAPA gets the prepared reply. Any other command is
                    // answered with +OK, and no TLS is started after STLS.
                    socket->write(line == "CAPA" ? capa : QByteArray("+OK bye\r\n"));
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

} // namespace setuptest
