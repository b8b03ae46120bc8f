#pragma once
// The browser sign-in's redirect listener (RFC 8252 section 7.3): loopback
// only (127.0.0.1, and ::1 on the same port when it is free), on a port the
// system picks. It answers each browser request with a short plain page:
// a redirect (a code or an error for the redirect's path) goes to the
// handler, which takes it (200, and the listener stops reporting) or refuses
// it (400, e.g. another sign-in's state; the listener goes on waiting for the
// genuine one). A request line that is no HTTP request gets 400, another
// path (a favicon) 404. Anything on this machine can connect, so every
// connection is bounded (ListenerLimits) and only so many are open at once.

#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <vector>

namespace oauth {

struct Redirect {
    QString code;             // empty on an error
    QString state;
    QString error;            // the authorization server's error code, if any
    QString errorDescription; // its words, cut to a line
};

struct ListenerLimits {
    int maxConnections = 16;       // open at once; one more is closed at once
    qint64 maxRequestBytes = 8192; // before the request line's end
    int idleMs = 5000;             // with nothing received
    int lifeMs = 10000;            // in all, answer included
};

class RedirectListener {
public:
    // What the handler says of a redirect: taken, or refused; and the text
    // of the page the browser shows.
    struct Verdict {
        bool taken = false;
        QString page;
    };
    using Received = std::function<Verdict(const Redirect&)>;
    explicit RedirectListener(ListenerLimits limits = {});
    ~RedirectListener();
    RedirectListener(const RedirectListener&) = delete;
    RedirectListener& operator=(const RedirectListener&) = delete;

    // Listens; false when no loopback port could be had. `received` is called
    // for each redirect until it takes one; it may Close() the listener, and
    // delete it only when it takes the redirect.
    [[nodiscard]] bool Listen(Received received);
    // The port, 0 before Listen.
    quint16 Port() const;
    // Stops listening and drops open connections.
    void Close();
    // Connections open now (answered ones until they are closed).
    int OpenConnections() const { return *open_; }

private:
    void Accept(QTcpServer& server);
    void Track(QTcpSocket* socket);
    void OnRequestLine(QTcpSocket* socket);

    ListenerLimits limits_;
    std::vector<std::unique_ptr<QTcpServer>> servers_;
    Received received_;
    // Shared with the sockets, which may outlive the listener.
    std::shared_ptr<int> open_ = std::make_shared<int>(0);
};

} // namespace oauth
