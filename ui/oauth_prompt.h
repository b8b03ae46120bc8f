#pragma once
// How the window gets a run's credential: a password (the keyring's, or typed
// in the prompt) or, for a host with an OAuth2 profile in the mode "POP3
// (SSL) with a plain login", an access token (held in memory, renewed from
// the refresh token, or signed in for through the prompt's sign-in button).
// Everything runs on the window's thread and its event loop, without a loop
// of its own: each answer comes in a callback.

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "base/secret.h"
#include "mail/run.h"
#include "oauth/profile.h"
#include "oauth/sign_in.h"
#include "oauth/tokens.h"
#include "ui/keyring.h"
#include "ui/keyring_logins.h"

#include "mail/credential.h"

class TSignInSettingsDlg;

namespace ui {

// The login mode that may sign in with OAuth2: POP3 over TLS, plain login.
inline constexpr int kOAuthProtocolIndex = 1;

class OAuthLogins {
public:
    // Opens the desktop's browser; tests give a stand-in.
    using Opener = std::function<bool(const QUrl&)>;
    explicit OAuthLogins(Opener opener = {});
    ~OAuthLogins();

    // The profile for `account` in login mode `protocolIndex` (from the
    // settings file as it is now), or none: then a password is asked for.
    std::optional<oauth::Profile> ProfileFor(const mail::Account& account, int protocolIndex) const;

    // What a credential is answered with: none when the prompt was cancelled.
    using Done = std::function<void(std::optional<mail::Credential>)>;

    // The one entry point of TForm1::AskCredential. Without a profile: the
    // keyring's password, else the prompt as before. With one: a token at
    // hand (in memory, or renewed from the refresh token without asking),
    // else the prompt with the sign-in button, which closes by itself once
    // signed in. A typed password the person asked to keep goes through
    // `passwords` as before. Returns at once; `done` runs once, on the
    // window's thread (before this returns only for a token in memory), and
    // not at all once these logins are destroyed. The prompt is opened with
    // open() over `owner`.
    void SignInOrAsk(QWidget* owner, KeyringLogins& passwords, const mail::Account& account, int protocolIndex,
                     const QString& caption, const QString& prompt, Done done);

    // The server's answer to a token: a refused one is not offered again
    // (the next run renews it).
    void LoginFinished(const mail::Account& account, mail::LoginOutcome outcome);

    // Bounds of every sign-in request (tests shorten them).
    void SetLimits(oauth::Limits limits) { limits_ = limits; }

private:
    struct Prompted;
    struct Renewal;
    using TokenDone = std::function<void(std::optional<mail::Credential>, QString why)>;
    void AskPassword(QPointer<QWidget> owner, KeyringLogins& passwords, const mail::Account& account,
                     const QString& caption, const QString& prompt, Done done);
    // Takes the account's refresh token from the keyring when memory has
    // none; gives what the keyring said (kFound when memory had one).
    void RecallRefresh(const QString& key, std::function<void(keyring::Lookup)> done);
    // A token in memory or renewed; none (with why, when it says something)
    // otherwise.
    void TokenAtHand(const QString& key, const oauth::Profile& profile, TokenDone done);
    // Renews the refresh token in memory; none when there is none.
    void Renew(const QString& key, const oauth::Profile& profile,
               std::function<void(std::optional<oauth::Outcome>)> done);
    void ShowRenewal();
    void EndRenewal(oauth::Outcome outcome);
    void Ask(QPointer<QWidget> owner, KeyringLogins& passwords, const mail::Account& account, oauth::Profile profile,
             const QString& caption, const QString& prompt, const QString& why, keyring::Lookup tokenLookup,
             Done done);
    void Answered(Prompted& prompted, int result, KeyringLogins& passwords, bool passwordAllowed, const Done& done);
    void StartSignIn(const std::shared_ptr<Prompted>& prompted);
    void UseSettings(Prompted& prompted, ::TSignInSettingsDlg& settings);
    void BeginSignIn(Prompted& prompted);
    // Keeps what a sign-in or renewal gave and makes the run's credential.
    mail::Credential Signed(const QString& key, const oauth::Profile& profile, oauth::TokenAnswer& tokens);

    Opener opener_;
    oauth::Limits limits_;
    QNetworkAccessManager network_;
    oauth::TokenStore tokens_;
    std::set<QString> inKeyring_;  // keys whose refresh token the keyring holds
    QString lastTokenKey_;         // the key of the token the last run was given
    QString lastTokenAccount_;     // keyring::KeyFor the last run's account
    std::unique_ptr<Renewal> renewal_; // before network_'s end
    QObject context_; // first to go: no answer comes to these logins after
};

// The words for a sign-in that ended without tokens.
QString SignInFailureText(const oauth::Outcome& outcome);

} // namespace ui
