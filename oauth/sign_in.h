#pragma once
// One sign-in with a provider profile, run on the calling thread's event
// loop: the browser sign-in (authorization code with PKCE S256 and a checked
// state, RFC 7636 / RFC 8252), the sign-in with a code (device authorization,
// RFC 8628), or the renewal of a refresh token. Nothing of it (token, code,
// verifier, client secret) is logged or written anywhere, and from the first
// sign-in on the process makes no core dump (KeepOutOfCoreDumps).

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QTimer>
#include <functional>
#include <memory>

#include "oauth/http.h"
#include "oauth/loopback.h"
#include "oauth/profile.h"
#include "oauth/token_answer.h"

namespace oauth {

// Why a sign-in ended without tokens; the window words them.
enum class Failure {
    kNone,
    kCancelled,
    kNoClientId,    // the profile has no client ID
    kNoFlow,        // the profile has no URLs for the flow asked for
    kNoListener,    // no loopback port for the redirect
    kDenied,        // the person (or the provider) refused: access_denied
    kExpired,       // the device code ran out before the person signed in
    kInvalidGrant,  // the refresh token is revoked or expired
    kServerError,   // another error answer; `detail` holds the server's words
    kBadAnswer,     // an answer that is not what the endpoint must give
    kRefusedUrl,    // an endpoint that is not https (or loopback http)
    kTimedOut,
    kTooLarge,
    kNetwork,       // no answer at all; `detail` holds Qt's words
};

struct Outcome {
    Failure failure = Failure::kNone;
    TokenAnswer tokens; // when failure is kNone
    QString detail;     // the server's or Qt's words, plain text, may be empty
};

class SignIn {
public:
    struct Hooks {
        // Opens the desktop's browser at the address; false when it could
        // not. The address is shown for copying either way.
        std::function<bool(const QUrl&)> openBrowser;
        // The address to show for copying by hand (browser sign-in).
        std::function<void(const QUrl&)> showAddress;
        // The code and the address to enter it at (sign-in with a code).
        std::function<void(const QString& userCode, const QUrl& address)> showCode;
        // Called once at the end (not after Cancel() or destruction).
        std::function<void(Outcome)> finished;
    };

    SignIn(QNetworkAccessManager& network, Profile profile, Hooks hooks, Limits limits = {});
    ~SignIn();
    SignIn(const SignIn&) = delete;
    SignIn& operator=(const SignIn&) = delete;

    void Start(Flow flow);
    // Renews `refreshToken`; the answer may carry a new refresh token, which
    // then replaces the old one.
    void Refresh(const base::Secret& refreshToken);
    // Stops whatever runs; `finished` is not called.
    void Cancel();

private:
    void StartBrowser();
    void StartDevice();
    RedirectListener::Verdict OnRedirect(const Redirect& redirect);
    void OnDeviceAnswer(HttpResult result);
    void Poll();
    void OnPollAnswer(HttpResult result);
    void PostToken(QByteArray form, std::function<void(HttpResult)> then);
    void OnTokenAnswer(HttpResult result);
    void Finish(Outcome outcome);
    void Fail(Failure failure, QString detail = {});

    QNetworkAccessManager& network_;
    Profile profile_;
    Hooks hooks_;
    HttpPost post_;
    RedirectListener listener_;
    base::Secret verifier_;
    QString state_;
    QString redirectUri_;
    QString deviceCode_;
    int interval_ = 5;
    QDeadlineTimer deviceDeadline_;
    QTimer pollTimer_;
    bool running_ = false;
};

// Turns the outcome of an unfinished HTTP exchange into a failure.
Outcome FailureOf(const HttpResult& result);

} // namespace oauth
