/*
 * Asks one POP3 server what it offers and hands the answer to a callback. Start() connects and
 * arms the timer; after that, arriving bytes gather in pending_, are cut into lines, and OnLine()
 * moves stage_ from the greeting to the CAPA status to the CAPA lines. Success, a bad answer, a
 * socket error and the timeout all end in Finish(), which takes down the timer, the socket and the
 * callback before it reports.
 */
#include "setup/probe.h"

#include <QRegularExpression>

namespace setup {

bool ProbeResult::Has(const char* capability) const
{
    // Matches the whole first word: "SASL" finds "SASL PLAIN" but not "SASLX". The lines are
    // stored in upper case, so `capability` must be too.
    for (const QString& line : capabilities)
        if (line == QLatin1String(capability) || line.startsWith(QLatin1String(capability) + QLatin1Char(' ')))
            return true;
    return false;
}

Probe::Probe(const HostMap& hosts, int timeoutMs) : hosts_(hosts), timeoutMs_(timeoutMs)
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Fail(QStringLiteral("時間切れ")); });
}

Probe::~Probe() { Cancel(); }

void Probe::Start(const QString& host, quint16 port, bool tls, Done done)
{
    Cancel();
    done_ = std::move(done);
    stage_ = Stage::kGreeting;
    result_ = {};
    pending_.clear();
    const Route route = RouteTo(hosts_, host, port);
    // On this path `done` runs before Start() returns.
    if (!route.reachable)
        return Fail(QStringLiteral("接続できません"));
    socket_ = std::make_unique<QSslSocket>();
    socket_->setSslConfiguration(LookupTlsConfiguration());
    socket_->setReadBufferSize(16 * 1024);
    QObject::connect(socket_.get(), &QSslSocket::readyRead, [this] { OnReadyRead(); });
    QObject::connect(socket_.get(), &QAbstractSocket::errorOccurred, [this] {
        Fail(socket_->errorString().left(300));
    });
    timer_.start(timeoutMs_);
    if (tls)
        socket_->connectToHostEncrypted(route.connectHost, route.port, host);
    else
        socket_->connectToHost(route.connectHost, route.port);
}

void Probe::OnReadyRead()
{
    while (socket_ != nullptr) {
        // pending_ never grows past 514 bytes (512 + CRLF). Bytes after a line end stay in it for
        // the next turn, so several lines in one packet are handled without another readyRead.
        pending_.append(socket_->read(kMaxProbeLine + 2 - pending_.size()));
        const qsizetype end = pending_.indexOf("\r\n");
        if (end < 0) {
            if (pending_.size() > kMaxProbeLine)
                return Fail(QStringLiteral("応答の行が長すぎます"));
            if (socket_->bytesAvailable() == 0)
                return;
            continue;
        }
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 2);
        if (!OnLine(line))
            return;
    }
}

bool Probe::OnLine(const QByteArray& line)
{
    switch (stage_) {
    case Stage::kGreeting:
        if (!line.startsWith("+OK")) {
            Fail(QStringLiteral("POP3 の接続メッセージではありません"));
            return false;
        }
        result_.apopTimeStamp = QRegularExpression(QStringLiteral("<[^<>@\\s]+@[^<>\\s]+>"))
                                    .match(QString::fromLatin1(line)).hasMatch();
        socket_->write("CAPA\r\n");
        stage_ = Stage::kCapaStatus;
        return true;
    case Stage::kCapaStatus:
        result_.ok = true;
        if (!line.startsWith("+OK")) {
            Finish(result_); // a server without CAPA (RFC 1939 only) is still POP3
            return false;
        }
        stage_ = Stage::kCapaLines;
        return true;
    case Stage::kCapaLines:
        if (line == ".") {
            Finish(result_);
            return false;
        }
        if (result_.capabilities.size() >= kMaxCapaLines) {
            Fail(QStringLiteral("CAPA の答えが長すぎます"));
            return false;
        }
        result_.capabilities.append(QString::fromLatin1(line).trimmed().toUpper());
        return true;
    }
    return false;
}

void Probe::Fail(const QString& why)
{
    ProbeResult failed;
    failed.detail = why;
    Finish(std::move(failed));
}

void Probe::Finish(ProbeResult result)
{
    timer_.stop();
    if (socket_ != nullptr) {
        std::unique_ptr<QSslSocket> socket = std::move(socket_);
        // Cut the signals first, or abort() could raise errorOccurred and enter Fail() again.
        socket->disconnect();
        if (result.ok && socket->state() == QAbstractSocket::ConnectedState) {
            socket->write("QUIT\r\n");
            socket->flush();
        }
        socket->abort();
        // Finish() may be running inside one of this socket's own signals, so the deletion waits
        // for the event loop.
        socket.release()->deleteLater();
    }
    // done_ is emptied before the call, so the callback can call Start() again without its new
    // callback being lost.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(std::move(result));
}

void Probe::Cancel()
{
    // Without a callback, Finish() only tears down and reports nothing.
    done_ = nullptr;
    if (socket_ != nullptr)
        Finish({});
    timer_.stop();
}

} // namespace setup
