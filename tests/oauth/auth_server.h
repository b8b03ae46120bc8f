#pragma once
// A small authorization server on 127.0.0.1 for the sign-in tests, on the
// test's own event loop: /authorize redirects the browser back (as a person
// who signs in would), /token and /devicecode answer from a script. It
// checks PKCE itself: the token request's code_verifier must hash (with
// OpenSSL, not the code under test) to the code_challenge /authorize got.

#include <QByteArray>
#include <QMap>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>
#include <deque>
#include <functional>
#include <memory>

namespace oauthtest {

struct Answer {
    int status = 200;
    QByteArray body;    // JSON
    bool silent = false; // never answer (the client's time bound must end it)
};

class AuthServer {
public:
    // Plain HTTP, or HTTPS with the certificate and key in these PEM files.
    AuthServer();
    AuthServer(const QString& certFile, const QString& keyFile);
    ~AuthServer();

    quint16 Port() const { return server_->serverPort(); }
    QString Url(const char* path) const;

    // What /authorize does with the browser: redirect with a code and the
    // state it got (default), with `forcedState`, or with an error.
    QString forcedState;
    QString authorizeError;

    // Answers to the next token requests of each grant, in order; the
    // authorization_code grant answers a good token pair when none is queued.
    std::deque<Answer> tokenAnswers;
    Answer deviceAnswer;

    // What the server saw.
    QUrlQuery lastAuthorize;
    std::vector<QUrlQuery> tokenRequests;
    std::vector<qint64> tokenRequestMs; // since the server started
    bool pkceChecked = false;           // a verifier matched the challenge
    int connections = 0;

    static Answer Tokens(const char* access, const char* refresh, int expiresIn = 3600);
    static Answer Error(const char* error, int status = 400);

private:
    void OnConnection();
    QByteArray Respond(const QByteArray& method, const QUrl& target, const QByteArray& body);
    QByteArray Authorize(const QUrl& target);
    Answer Token(const QUrlQuery& form);

    void Listen();

    std::unique_ptr<QTcpServer> server_;
    QString scheme_ = QStringLiteral("http");
    qint64 startedMs_ = 0;
};

// The code the server hands out through the redirect.
inline constexpr char kCode[] = "test-authorization-code-7f3a";

} // namespace oauthtest
