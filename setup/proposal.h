#pragma once
// What the account set-up proposes: a POP3 server, its security, the login
// mode of the main window's RadioGroup_Protocol, the user name, plain notes,
// and where it was found. Nothing here sends a password or a token.

#include <QString>
#include <QStringList>
#include <QMetaType>
#include <QtGlobal>

namespace setup {

// How the connection is secured: TLS from the start (port 995), STLS
// (RFC 2595) after the plain greeting, or not at all.
enum class Security { kImplicitTls, kStls, kPlain };

// How the provider wants the person to sign in.
enum class SignIn {
    kPassword,            // the mailbox password (USER/PASS over TLS)
    kAppPassword,         // a password made for this program in the web settings
    kAppPasswordOrOAuth2, // that, or a sign-in in the browser
    kOAuth2,              // only a sign-in in the browser (AUTH XOAUTH2)
    kApop,                // only APOP (RFC 1939 section 7)
};

// The main window's login modes (RadioGroup_Protocol's items).
inline constexpr int kModeApopPlain = 0; // POP3 without TLS, APOP
inline constexpr int kModeTlsUserPass = 1; // TLS (implicit or STLS), USER/PASS or a token
inline constexpr int kModeTlsApop = 2; // TLS (implicit or STLS), APOP

// Which step of the look-up found the settings.
enum class Origin { kBuiltIn, kDomainAutoconfig, kProviderDatabase, kMx, kSrv, kProbe };

struct Proposal {
    QString host;
    quint16 port = 0;
    Security security = Security::kImplicitTls;
    int loginMode = kModeTlsUserPass;
    SignIn signIn = SignIn::kPassword;
    QString user;   // the user name to log in with
    QString note;   // plain words the person should read first (may be empty)
    QString source; // where it was found, with the domain or address in full
    Origin origin = Origin::kBuiltIn;
    // RFC 6186 section 6: a server outside the address's domain, learnt from
    // DNS without DNSSEC, is used only when the person says yes to `question`.
    bool needsConfirmation = false;
    QString question;
};

// The end of a look-up.
struct Outcome {
    enum class Kind {
        kProposed,       // `proposal` holds the settings
        kNoPop3,         // the provider has no POP3; `message` says so
        kNotFound,       // nothing found; `message` says what to do
        kInvalidAddress, // the text is not an e-mail address
        kCancelled,
    };
    Kind kind = Kind::kNotFound;
    Proposal proposal;
    QString message;
    QStringList tried; // one line per place asked and what came of it
};

// The login mode that fits `security` and `signIn`: APOP without TLS is
// mode 0, APOP over TLS mode 2, anything else over TLS mode 1. Plain text
// without APOP has no mode of its own: mode 0, with PlainWarning's words.
int LoginModeFor(Security security, SignIn signIn);

// The warning for a provider that offers POP3 only in plain text, or only
// APOP; empty when neither.
QString PlainWarning(Security security, SignIn signIn);

// Plain words for the security ("SSL/TLS (995)", "STLS", "なし").
QString SecurityText(Security security);

} // namespace setup

Q_DECLARE_METATYPE(setup::Proposal)
Q_DECLARE_METATYPE(setup::Outcome)
