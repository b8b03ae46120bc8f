#pragma once
// The browser sign-in's redirect listener (RFC 8252 section 7.3): loopback
// only (127.0.0.1, and ::1 on the same port when it is free), on a port the
// system picks. It answers each browser request with a short plain page and
// reports the first one that carries a code or an error for the redirect's
// path; other requests (a favicon) get 404. Each connection is bounded to
// 8 KiB of request and 10 s.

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

class RedirectListener {
public:
    // Gives the text of the page the browser shows.
    using Received = std::function<QString(const Redirect&)>;
    RedirectListener();
    ~RedirectListener();
    RedirectListener(const RedirectListener&) = delete;
    RedirectListener& operator=(const RedirectListener&) = delete;

    // Listens; false when no loopback port could be had. `received` is called
    // once, for the first request with a code or an error; it may Close().
    [[nodiscard]] bool Listen(Received received);
    // The port, 0 before Listen.
    quint16 Port() const;
    // Stops listening and drops open connections.
    void Close();

private:
    void Accept(QTcpServer& server);

    std::vector<std::unique_ptr<QTcpServer>> servers_;
    Received received_;
};

} // namespace oauth
