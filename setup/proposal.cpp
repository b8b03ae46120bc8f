/*
 * Turns a connection's security and the provider's way of signing in into a login mode and into
 * the Japanese words the person reads. The functions keep no state and depend only on their
 * arguments.
 */
#include "setup/proposal.h"

namespace setup {

int LoginModeFor(Security security, SignIn signIn)
{
    // Security is decided first: kPlain with kPassword still gives mode 0, which logs in with APOP
    // only, and PlainWarning() adds a second sentence to say so.
    if (security == Security::kPlain)
        return kModeApopPlain;
    return signIn == SignIn::kApop ? kModeTlsApop : kModeTlsUserPass;
}

QString PlainWarning(Security security, SignIn signIn)
{
    QString words;
    if (security == Security::kPlain) {
        words = QStringLiteral("注意: このサーバーは暗号化のない POP3 しか提供していません。"
                               "パスワードやメールが盗み見られるおそれがあります。");
        if (signIn != SignIn::kApop)
            words += QStringLiteral("このプログラムは暗号化のない接続では APOP でしかログインしないため、"
                                    "サーバーが APOP に対応していなければログインできません。");
    } else if (signIn == SignIn::kApop) {
        words = QStringLiteral("注意: このプロバイダーは APOP でのログインだけを案内しています。"
                               "APOP を廃止するプロバイダーもあるので、ログインできなくなったら"
                               "「POP3（SSL）サーバーに、平文でログイン」を試してください。");
    }
    return words;
}

QString SecurityText(Security security)
{
    switch (security) {
    case Security::kImplicitTls:
        return QStringLiteral("SSL/TLS");
    case Security::kStls:
        return QStringLiteral("STLS (STARTTLS)");
    case Security::kPlain:
        break;
    }
    return QStringLiteral("なし（暗号化しない）");
}

} // namespace setup
