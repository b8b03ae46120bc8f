/*
 * Answers from a fixed table which POP3 settings belong to a mail domain, with no network access.
 * A caller first looks up the row with FindProvider() and then passes it, with the address, to
 * ProposalFrom(), which fills in a Proposal and lets LoginModeFor() and PlainWarning() derive the
 * mode and the warning from the row's security and sign-in. Rows with an empty host and port 0
 * stand for providers that have no POP3; their note tells the person so. The table is constant, so
 * the rows can be shared freely and nothing has to be set up first.
 */
#include "setup/providers.h"

#include <QStringList>

namespace setup {

namespace {

using S = Security;
using U = UserForm;
using A = SignIn;

// Sources: "ISPDB" is Thunderbird's provider database (github.com/thunderbird/
// autoconfig, folder ispdb/), read for facts only; "facts" is the project's
// provider notes (shared provider-facts.md, gathered 2026), which name the
// providers' own help pages as their origin.
constexpr ProviderRow kProviders[] = {
    {"Gmail", "gmail.com googlemail.com", "pop.gmail.com", 995, S::kImplicitTls, U::kAddress, A::kAppPasswordOrOAuth2,
     "Google のアカウントには、通常のパスワードではログインできません。アプリ パスワード（16 文字、"
     "2 段階認証プロセスが必要）を使うか、Google へのサインインでログインしてください。"
     "受信の確認は 10 分以上あけてください。受信したメールを残すか削除するかは Gmail の設定で決まります。",
     "ISPDB ispdb/googlemail.com.xml (pop3 SSL 995, OAuth2 and password-cleartext); facts (app password, LOGIN-DELAY 300)"},
    {"Microsoft", "outlook.com hotmail.com live.com msn.com", "outlook.office365.com", 995, S::kImplicitTls,
     U::kAddress, A::kOAuth2,
     "Microsoft のアカウントは、Microsoft へのサインインでしかログインできません（パスワードは使えません）。"
     "POP3 で削除したメールは Web の受信トレイからも消えます。",
     "ISPDB ispdb/hotmail.com.xml; facts (OAuth2 only, two-line AUTH XOAUTH2)"},
    {"Yahoo", "yahoo.com ymail.com rocketmail.com yahoo.co.uk yahoo.de yahoo.fr", "pop.mail.yahoo.com", 995,
     S::kImplicitTls, U::kAddress, A::kAppPasswordOrOAuth2,
     "Yahoo のアカウントには、アプリ パスワード（2 段階認証が必要）か、Yahoo へのサインインでログインします。",
     "facts (pop.mail.yahoo.com:995 SSL; app password or OAuth2 scope mail-w)"},
    {"AOL", "aol.com", "pop.aol.com", 995, S::kImplicitTls, U::kAddress, A::kAppPasswordOrOAuth2,
     "AOL のアカウントには、アプリ パスワード（2 段階認証が必要）か、AOL へのサインインでログインします。",
     "ISPDB ispdb/aol.com.xml; facts (same platform as Yahoo)"},
    {"GMX", "gmx.net gmx.de gmx.at gmx.ch", "pop.gmx.net", 995, S::kImplicitTls, U::kAddress, A::kPassword,
     "GMX では、Web の設定で POP3 を有効にしてから使ってください。受信の確認は間隔をあけてください"
     "（短すぎるとログインを断られます）。",
     "ISPDB ispdb/gmx.net.xml; facts (POP3 must be switched on)"},
    {"GMX (.com)", "gmx.com", "pop.gmx.com", 995, S::kImplicitTls, U::kAddress, A::kPassword,
     "GMX では、Web の設定で POP3 を有効にしてから使ってください。受信の確認は間隔をあけてください。",
     "ISPDB gmx.com (pop.gmx.com 995 SSL, 110 STARTTLS, password-cleartext)"},
    {"WEB.DE", "web.de", "pop3.web.de", 995, S::kImplicitTls, U::kAddress, A::kPassword,
     "WEB.DE では、Web の設定で POP3 を有効にしてから使ってください。ログインは 720 秒（12 分）に 1 回までです。",
     "facts (pop3.web.de:995 SSL; POP3 must be switched on; one login per 720 s)"},
    {"mail.com", "mail.com email.com usa.com", "pop.mail.com", 995, S::kImplicitTls, U::kAddress, A::kPassword,
     "mail.com では、Web の設定で POP3 を有効にしてから使ってください。受信の確認は間隔をあけてください。",
     "ISPDB ispdb/mail.com.xml; facts (same pattern as GMX)"},
    {"Mail.ru", "mail.ru", "pop.mail.ru", 995, S::kImplicitTls, U::kAddress, A::kAppPasswordOrOAuth2,
     "Mail.ru には、アプリ用のパスワードか、Mail.ru へのサインインでログインします。",
     "ISPDB ispdb/mail.ru; facts (pop.mail.ru:995 SSL, OAuth2 or password)"},
    {"Yandex", "yandex.com yandex.ru", "pop.yandex.com", 995, S::kImplicitTls, U::kAddress, A::kAppPassword,
     "Yandex には、Yandex の設定で作ったアプリ パスワードでログインします。",
     "facts (pop.yandex.com:995 SSL, app password)"},
    {"Zoho", "zoho.com", "pop.zoho.com", 995, S::kImplicitTls, U::kAddress, A::kPassword,
     "Zoho では、Web の設定で POP アクセスを有効にしてください。", "facts (pop.zoho.<tld>:995 SSL)"},
    {"Zoho (日本)", "zoho.jp", "pop.zoho.jp", 995, S::kImplicitTls, U::kAddress, A::kPassword,
     "Zoho では、Web の設定で POP アクセスを有効にしてください。", "ISPDB ispdb/zoho.jp.xml; facts"},
    {"Zoho (EU)", "zoho.eu", "pop.zoho.eu", 995, S::kImplicitTls, U::kAddress, A::kPassword,
     "Zoho では、Web の設定で POP アクセスを有効にしてください。", "facts (pop.zoho.<tld>:995 SSL)"},
    {"Fastmail", "fastmail.com fastmail.fm", "pop.fastmail.com", 995, S::kImplicitTls, U::kAddress,
     A::kAppPasswordOrOAuth2,
     "Fastmail には、Fastmail の設定で作ったアプリ パスワードか、サインインでログインします。",
     "facts (pop.fastmail.com:995 SSL, OAuth2 or app password)"},
    {"OCN", "ocn.ne.jp ocn.ad.jp", "pop.ocn.ne.jp", 995, S::kImplicitTls, U::kAddress, A::kPassword,
     "OCN は 2019 年 10 月から SSL/TLS での接続だけを受け付けています。",
     "ISPDB ispdb/ocn.ne.jp.xml (pop3 SSL 995, %EMAILADDRESS%); facts (SSL required since October 2019)"},
    {"BIGLOBE", "biglobe.ne.jp", "mail.biglobe.ne.jp", 995, S::kImplicitTls, U::kAddress, A::kPassword, "",
     "ISPDB ispdb/biglobe.ne.jp.xml (pop3 SSL 995, %EMAILADDRESS%)"},
    {"@nifty", "nifty.com", "pop.nifty.com", 995, S::kImplicitTls, U::kAddress, A::kApop, "",
     "ISPDB ispdb/nifty.com.xml (pop3 SSL 995, %EMAILADDRESS%, password-encrypted); the older root file "
     "nifty.com says port 110 plain with the local part"},
    {"Yahoo!メール", "yahoo.co.jp", "pop.mail.yahoo.co.jp", 995, S::kImplicitTls, U::kLocalPart, A::kPassword,
     "Yahoo!メールの設定で「IMAP/POP/SMTPアクセス」（外部からのアクセス）を有効にしてください。"
     "ユーザー名は Yahoo! JAPAN ID です。",
     "facts (pop.mail.yahoo.co.jp:995 SSL, local part, allow access from outside)"},
    {"Yahoo! BB", "ybb.ne.jp", "ybbpop.mail.yahoo.co.jp", 995, S::kImplicitTls, U::kLocalPart, A::kPassword,
     "Yahoo!メールの設定で外部からのアクセスを有効にしてください。", "facts (ybb.ne.jp -> ybbpop.mail.yahoo.co.jp:995)"},
    {"IIJ4U", "iij4u.or.jp", "mbox.iij4u.or.jp", 110, S::kStls, U::kAddress, A::kApop, "",
     "facts (mbox.iij4u.or.jp:110 STARTTLS, password-encrypted)"},
    {"goo メール", "goo.jp", "pop.mail.goo.jp", 995, S::kImplicitTls, U::kAddress, A::kPassword, "",
     "ISPDB ispdb/goo.jp.xml (pop3 SSL 995, %EMAILADDRESS%); the older facts say pop.mail.goo.ne.jp:110 plain"},
    {"iCloud", "icloud.com me.com mac.com", "", 0, S::kImplicitTls, U::kAddress, A::kAppPassword,
     "iCloud メールは POP3 に対応していません（IMAP のみ）。このプログラムでは受信できません。",
     "ISPDB ispdb/me.com.xml (IMAP only); facts"},
    {"ドコモメール", "docomo.ne.jp", "", 0, S::kImplicitTls, U::kAddress, A::kPassword,
     "ドコモメールは POP3 に対応していません（IMAP のみ: imap.spmode.ne.jp:993、専用のパスワード）。"
     "このプログラムでは受信できません。",
     "facts (docomo mail: IMAP only)"},
    {"SoftBank (i.softbank.jp)", "i.softbank.jp", "", 0, S::kImplicitTls, U::kAddress, A::kPassword,
     "SoftBank の i.softbank.jp のメールは POP3 に対応していません（IMAP のみ）。このプログラムでは受信できません。",
     "facts (SoftBank i.softbank.jp: IMAP only)"},
};

} // namespace

// The span looks into the constant table, so it stays valid for the whole run of the program and
// the caller owns nothing.
std::span<const ProviderRow> Providers() { return kProviders; }

// Goes through the rows from the top and returns the first that lists the domain, so a domain
// entered in two rows would be served by the upper one. The pointer leads into the constant table
// and must not be deleted. The comparison is case-sensitive: "Gmail.com" finds nothing, which is
// why the caller has to pass lower case.
const ProviderRow* FindProvider(const QString& domain)
{
    for (const ProviderRow& row : kProviders) {
        // The list is split so that whole domains are compared. A plain substring search would
        // find "mail.com" inside "gmail.com" and give those addresses the Gmail row. Empty parts
        // are dropped, so an empty domain matches no row.
        const QStringList domains = QString::fromLatin1(row.domains).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (domains.contains(domain))
            return &row;
    }
    return nullptr;
}

// Copies the row's facts and derives the rest. It works for rows without POP3 as well:
// "icloud.com" gives an empty host, port 0 and the note that explains why, so a caller must look
// at the host before using the proposal as a server to connect to.
Proposal ProposalFrom(const ProviderRow& row, const Address& address)
{
    Proposal p;
    p.host = QString::fromLatin1(row.host);
    p.port = row.port;
    p.security = row.security;
    p.signIn = row.signIn;
    // The mode is derived here and not stored in the table, so a row cannot disagree with it. The
    // nifty.com row, implicit TLS with kApop, gives kModeTlsApop (2); the gmail.com row gives
    // kModeTlsUserPass (1).
    p.loginMode = LoginModeFor(row.security, row.signIn);
    // Rows with kLocalPart, such as yahoo.co.jp, log in with address.local; the others use
    // address.full.
    p.user = row.user == UserForm::kAddress ? address.full : address.local;
    // Notes and names hold Japanese text in UTF-8, while hosts and domains are ASCII, for which
    // fromLatin1 is enough.
    p.note = QString::fromUtf8(row.note);
    const QString warning = PlainWarning(row.security, row.signIn);
    // The warning goes below the row's own note on a new line, or stands alone when the note is
    // empty, so that no blank first line appears. The two kApop rows, nifty.com and iij4u.or.jp,
    // have empty notes and so show the warning by itself.
    if (!warning.isEmpty())
        p.note = p.note.isEmpty() ? warning : p.note + QLatin1Char('\n') + warning;
    p.origin = Origin::kBuiltIn;
    // Both values go into one arg() call, which fills %1 and %2 in a single pass; a percent sign
    // in the first value is not taken for a place marker.
    p.source = QStringLiteral("このプログラムに組み込まれたプロバイダーの一覧（%1、%2）")
                   .arg(QString::fromUtf8(row.name), address.domain);
    return p;
}

} // namespace setup
