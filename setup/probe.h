#pragma once
// A look at a POP3 server without logging in: connect (TLS from the start on
// a TLS port), read the greeting, ask CAPA, say QUIT. Bounded in time and in
// line length; no user name, password or token is ever sent.

#include <QByteArray>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "setup/fetch.h"

namespace setup {

struct ProbeResult {
    bool ok = false;          // a POP3 server answered "+OK" (over verified TLS when asked for)
    bool apopTimeStamp = false; // its greeting has an APOP time stamp ("<...@...>")
    QStringList capabilities;   // the CAPA answer's lines, upper-cased, without the status line
    QString detail;             // why not, in plain words
    bool Has(const char* capability) const;
};

inline constexpr qsizetype kMaxProbeLine = 512;  // RFC 2449: a response line is at most 512 octets
inline constexpr int kMaxCapaLines = 64;

class Probe {
public:
    using Done = std::function<void(ProbeResult)>;
    Probe(const HostMap& hosts, int timeoutMs);
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Looks at `host`:`port`, with implicit TLS when `tls`; `done` once,
    // unless Cancel() or the destructor comes first.
    void Start(const QString& host, quint16 port, bool tls, Done done);
    void Cancel();

private:
    enum class Stage { kGreeting, kCapaStatus, kCapaLines };
    void OnReadyRead();
    bool OnLine(const QByteArray& line);
    void Finish(ProbeResult result);
    void Fail(const QString& why);

    const HostMap& hosts_;
    int timeoutMs_;
    std::unique_ptr<QSslSocket> socket_;
    QTimer timer_;
    Stage stage_ = Stage::kGreeting;
    ProbeResult result_;
    QByteArray pending_;
    Done done_;
};

} // namespace setup
