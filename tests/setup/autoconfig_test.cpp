// Reading autoconfig files: well-formed files give the best POP3 server;
// hostile ones are refused with a reason, never half-read.

#include <gtest/gtest.h>

#include "setup/autoconfig.h"

namespace {

using Kind = setup::AutoconfigResult::Kind;
using setup::Security;

// Puts the servers inside one provider of a well-formed file. With an empty argument the XML is
// still sound but holds no server, which the NoServers row expects to be kMalformed.
QByteArray File(const QByteArray& servers)
{
    return "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\"><emailProvider id=\"example.test\">"
           "<domain>example.test</domain>" + servers + "</emailProvider></clientConfig>";
}

// The pieces go into the XML unescaped, so a caller can place broken text in any element. The
// argument auths is whole elements rather than a value, which lets a row give none, one or
// several.
QByteArray Pop3(const char* host, const char* port, const char* socket, const char* user, const char* auths)
{
    return QByteArray("<incomingServer type=\"pop3\"><hostname>") + host + "</hostname><port>" + port
           + "</port><socketType>" + socket + "</socketType><username>" + user + "</username>" + auths
           + "</incomingServer>";
}

const char kCleartext[] = "<authentication>password-cleartext</authentication>";
const char kApop[] = "<authentication>password-encrypted</authentication>";

struct FileCase {
    const char* name;
    // Held by value, since File, Pop3, Bomb and Deep put these bytes together at run time.
    QByteArray xml;
    Kind kind;
    // From here on the fields are compared only when kind is kPop3; rows that expect another kind
    // stop before them and leave the defaults.
    const char* host = "";
    int port = 0;
    Security security = Security::kImplicitTls;
    // The expected loginMode: the plain row has 0, the TLS rows with a cleartext password have 1,
    // and STARTTLS with password-encrypted has 2.
    int mode = 1;
    const char* user = "";
    bool warned = false; // the note carries the plain-text or APOP-only warning
};

class AutoconfigTest : public testing::TestWithParam<FileCase> {};

TEST_P(AutoconfigTest, Reads)
{
    const FileCase& c = GetParam();
    const setup::Address a{QStringLiteral("taro@example.test"), QStringLiteral("taro"), QStringLiteral("example.test")};
    const setup::AutoconfigResult r = setup::ReadAutoconfig(c.xml, a);
    // A wrong kind ends the test here and prints the reader's reason, because the proposal below
    // means nothing for the other kinds.
    ASSERT_EQ(r.kind, c.kind) << r.detail.toStdString();
    if (c.kind == Kind::kMalformed)
        EXPECT_FALSE(r.detail.isEmpty());
    if (c.kind != Kind::kPop3)
        return;
    EXPECT_EQ(r.proposal.host, QString::fromLatin1(c.host));
    EXPECT_EQ(r.proposal.port, c.port);
    EXPECT_EQ(r.proposal.security, c.security);
    EXPECT_EQ(r.proposal.loginMode, c.mode);
    EXPECT_EQ(r.proposal.user, QString::fromLatin1(c.user));
    // Only the presence of a note is compared, not its words, so every row without a warning also
    // demands that the note be empty.
    EXPECT_EQ(!r.proposal.note.isEmpty(), c.warned) << r.proposal.note.toStdString();
}

// Entities nested two deep: a is 10 characters, b is seven times a, so 70, and c is eight times b,
// so 560. The file must come back as kMalformed and not with that text as its host name.
QByteArray Bomb()
{
    return "<?xml version=\"1.0\"?><!DOCTYPE c [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">"
           "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><clientConfig><emailProvider><incomingServer type=\"pop3\">"
           "<hostname>&c;</hostname></incomingServer></emailProvider></clientConfig>";
}

QByteArray Deep()
{
    QByteArray x = "<clientConfig>";
    for (int i = 0; i < 100; ++i)
        x += "<a>";
    return x;
}

// The kinds differ by how far a file gets. kNoPop3 means that servers were read but none is POP3;
// kNoUsable means that a POP3 server is there but its host, port, socket type or login cannot be
// used, such as port 99999; kMalformed covers files refused as a whole. A host name of 100000
// letters belongs to the last kind, while a short bad one is only kNoUsable. TooLarge is one byte
// over the limit and all spaces, so the size has to be judged before the XML, or the result would
// be kMalformed.
INSTANTIATE_TEST_SUITE_P(
    Files, AutoconfigTest,
    testing::Values(
        FileCase{"ImplicitTlsAddress", File(Pop3("pop.example.test", "995", "SSL", "%EMAILADDRESS%", kCleartext)),
                 Kind::kPop3, "pop.example.test", 995, Security::kImplicitTls, 1, "taro@example.test"},
        FileCase{"StlsLocalPartApop", File(Pop3("Pop.Example.Test", "110", "STARTTLS", "%EMAILLOCALPART%", kApop)),
                 Kind::kPop3, "pop.example.test", 110, Security::kStls, 2, "taro", true},
        FileCase{"PlainCleartextWarned", File(Pop3("pop.example.test", "110", "plain", "%EMAILADDRESS%", kCleartext)),
                 Kind::kPop3, "pop.example.test", 110, Security::kPlain, 0, "taro@example.test", true},
        FileCase{"TlsPreferredOverPlainWhateverTheOrder",
                 File(Pop3("plain.example.test", "110", "plain", "%EMAILADDRESS%", kCleartext)
                      + Pop3("tls.example.test", "995", "SSL", "%EMAILADDRESS%", kCleartext)),
                 Kind::kPop3, "tls.example.test", 995, Security::kImplicitTls, 1, "taro@example.test"},
        FileCase{"ImapBeforePop3Skipped",
                 File("<incomingServer type=\"imap\"><hostname>imap.example.test</hostname><port>993</port>"
                      "<socketType>SSL</socketType></incomingServer>"
                      + Pop3("pop.example.test", "995", "SSL", "%EMAILDOMAIN%-%EMAILLOCALPART%", kCleartext)),
                 Kind::kPop3, "pop.example.test", 995, Security::kImplicitTls, 1, "example.test-taro"},
        FileCase{"OAuthOnlyIsModeOne",
                 File(Pop3("pop.example.test", "995", "SSL", "%EMAILADDRESS%", "<authentication>OAuth2</authentication>")),
                 Kind::kPop3, "pop.example.test", 995, Security::kImplicitTls, 1, "taro@example.test"},
        FileCase{"UnknownPlaceholderFallsBackToAddress",
                 File(Pop3("pop.example.test", "995", "SSL", "%REALNAME%", kCleartext)), Kind::kPop3,
                 "pop.example.test", 995, Security::kImplicitTls, 1, "taro@example.test"},
        FileCase{"ImapOnly",
                 File("<incomingServer type=\"imap\"><hostname>imap.example.test</hostname></incomingServer>"),
                 Kind::kNoPop3},
        FileCase{"OnlyUnknownLogins",
                 File(Pop3("pop.example.test", "995", "SSL", "%EMAILADDRESS%", "<authentication>GSSAPI</authentication>")),
                 Kind::kNoUsable},
        FileCase{"BadPort", File(Pop3("pop.example.test", "99999", "SSL", "%EMAILADDRESS%", kCleartext)), Kind::kNoUsable},
        FileCase{"BadHost", File(Pop3("pop example;test", "995", "SSL", "%EMAILADDRESS%", kCleartext)), Kind::kNoUsable},
        FileCase{"UnknownSocketType", File(Pop3("pop.example.test", "995", "TLS1.0", "%EMAILADDRESS%", kCleartext)),
                 Kind::kNoUsable},
        FileCase{"BrokenXml", QByteArray("<clientConfig><emailProvider><incomingServer type=\"pop3\">"), Kind::kMalformed},
        FileCase{"NotXml", QByteArray("<html><body>Welcome to nginx</body></html>"), Kind::kMalformed},
        FileCase{"Empty", QByteArray(), Kind::kMalformed},
        FileCase{"EntityBomb", Bomb(), Kind::kMalformed},
        FileCase{"TooDeep", Deep(), Kind::kMalformed},
        FileCase{"NoServers", File(""), Kind::kMalformed},
        FileCase{"LongHostName", File(Pop3(QByteArray(100000, 'a').constData(), "995", "SSL", "%EMAILADDRESS%", kCleartext)),
                 Kind::kMalformed},
        FileCase{"TooLarge", QByteArray(setup::kMaxAutoconfigBytes + 1, ' '), Kind::kTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AutoconfigLimits, ManyServersAreRefusedNotStored)
{
    // Each server is valid by itself and takes 212 bytes, about 212 KB in all. The expected
    // kMalformed instead of kTooLarge shows that the refusal does not come from the limit on the
    // file's size.
    QByteArray servers;
    for (int i = 0; i < 1000; ++i)
        servers += Pop3("pop.example.test", "995", "SSL", "%EMAILADDRESS%", kCleartext);
    const setup::Address a{QStringLiteral("t@example.test"), QStringLiteral("t"), QStringLiteral("example.test")};
    EXPECT_EQ(setup::ReadAutoconfig(File(servers), a).kind, Kind::kMalformed);
}

} // namespace
