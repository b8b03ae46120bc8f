// Every step of the look-up against loopback stand-ins that each test starts
// itself: DNS (MX, SRV), the domains' and the database's HTTPS servers, and
// POP3 servers for the probe. Hostile answers get their bound or their
// question, and the look-up goes on or says so; it never chooses silently.

#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

#include "setup/lookup.h"
#include "stand_ins.h"

namespace {

using setup::Origin;
using setup::Outcome;
using setup::Security;

// Here auth is the bare value, and the file has exactly one server with one authentication
// element.
QByteArray File(const char* host, const char* port, const char* socket, const char* user, const char* auth)
{
    return QByteArray("<?xml version=\"1.0\"?><clientConfig version=\"1.1\"><emailProvider id=\"x\">"
                      "<incomingServer type=\"pop3\"><hostname>") + host + "</hostname><port>" + port
           + "</port><socketType>" + socket + "</socketType><username>" + user + "</username><authentication>"
           + auth + "</authentication></incomingServer></emailProvider></clientConfig>";
}

// Implicit TLS with the whole address as user name, which leads to mode 1 and no warning: the
// defaults of LookupCase. Rows that care only about where the file was found use it.
QByteArray GoodFile(const char* host) { return File(host, "995", "SSL", "%EMAILADDRESS%", "password-cleartext"); }

// The web hosts of every case; one certificate names them all but the last.
const std::vector<std::string> kWebNames = {
    "autoconfig.ac.test", "autoconfig.wk.test", "wk.test", "db.test", "autoconfig.hoster.test",
    "hoster.test", "autoconfig.imaponly.test", "autoconfig.huge.test", "huge.test", "autoconfig.stream.test",
    "stream.test", "autoconfig.slow.test", "slow.test", "autoconfig.bad.test",
};
// Left out of kWebNames, so the certificate does not cover it, yet Env maps it to the same server.
// The connection is made and only the check of the name can fail.
const char kBadCertHost[] = "autoconfig.badcert.test";

// The stand-ins of one test and the look-up's options pointing at them.
struct Env {
    setuptest::DnsStandIn dns;
    setuptest::HttpsStandIn web{kWebNames};
    std::vector<std::unique_ptr<setuptest::Pop3StandIn>> pop3;
    setup::LookupOptions options;

    Env()
    {
        // The domain is appended straight to this address, so the closing slash is needed:
        // dbuser.test is asked for at db.test/v1.1/dbuser.test.
        options.providerDatabaseUrl = QStringLiteral("https://db.test/v1.1/");
        // The hostile rows wait these limits out in full, so they decide how long the tests run.
        // They still leave a loopback answer ample time.
        options.httpTimeoutMs = 3000;
        options.dnsTimeoutMs = 2000;
        options.probeTimeoutMs = 3000;
        options.nameserver = dns.Address();
        for (const std::string& name : kWebNames)
            MapWeb(QString::fromStdString(name));
        MapWeb(QLatin1String(kBadCertHost));
    }
    void MapWeb(const QString& host) { options.hosts.insert(host + QStringLiteral(":443"), {QHostAddress::LocalHost, web.Port()}); }
    // The key is host and path joined, without scheme or query, just as HttpsStandIn::OnRequest
    // builds it. Whatever has no entry is answered with 404.
    void Serve(const char* hostAndPath, setuptest::WebAnswer answer) { web.answers.insert(QLatin1String(hostAndPath), answer); }
    // Starts a server and maps host:port to it. The returned reference lets a row change greeting,
    // capa or silent, which must happen before the look-up connects. The host also becomes the
    // certificate's name, used only with tls.
    setuptest::Pop3StandIn& Pop3(const char* host, quint16 port, bool tls)
    {
        pop3.push_back(std::make_unique<setuptest::Pop3StandIn>(tls, std::vector<std::string>{host}));
        options.hosts.insert(QStringLiteral("%1:%2").arg(QLatin1String(host)).arg(port),
                             {QHostAddress::LocalHost, pop3.back()->Port()});
        return *pop3.back();
    }
};

struct LookupCase {
    const char* name;
    const char* address;
    void (*arrange)(Env&);
    Outcome::Kind kind;
    const char* host = "";
    int port = 0;
    Security security = Security::kImplicitTls;
    int mode = 1;
    Origin origin = Origin::kBuiltIn;
    const char* user = ""; // empty: the address itself
    bool confirm = false;  // the proposal asks the person first
    const char* tried = nullptr; // a line of Outcome::tried contains this
    bool warned = false;         // the note warns of plain text or APOP only
};

void Nothing(Env&) {}

const char kPlainWarning[] = "暗号化のない";

// Each row sets up its answers, runs one look-up and compares the outcome. Where a hostile row
// expects a proposal, the first source misbehaves and a later one answers properly: the tried text
// shows that the trouble was noted, and the proposal that the look-up went on. Hostile rows that
// expect kNotFound have no good source after the bad one.
const LookupCase kCases[] = {
    {"BuiltInNeedsNoNetwork", "taro@gmail.com", Nothing, Outcome::Kind::kProposed, "pop.gmail.com", 995,
     Security::kImplicitTls, 1, Origin::kBuiltIn},
    {"BuiltInNoPop3", "taro@icloud.com", Nothing, Outcome::Kind::kNoPop3},
    {"DomainAutoconfig", "taro@ac.test",
     [](Env& e) { e.Serve("autoconfig.ac.test/mail/config-v1.1.xml", {200, File("pop.ac.test", "995", "SSL", "%EMAILLOCALPART%", "password-cleartext")}); },
     Outcome::Kind::kProposed, "pop.ac.test", 995, Security::kImplicitTls, 1, Origin::kDomainAutoconfig, "taro"},
    {"WellKnownAfterA404", "taro@wk.test",
     [](Env& e) { e.Serve("wk.test/.well-known/autoconfig/mail/config-v1.1.xml", {200, File("pop.wk.test", "110", "STARTTLS", "%EMAILADDRESS%", "password-encrypted")}); },
     Outcome::Kind::kProposed, "pop.wk.test", 110, Security::kStls, 2, Origin::kDomainAutoconfig, "", false,
     "autoconfig.wk.test/mail/config-v1.1.xml: HTTP 404", true},
    {"ProviderDatabasePlainOnly", "taro@dbuser.test",
     [](Env& e) { e.Serve("db.test/v1.1/dbuser.test", {200, File("pop.dbuser.test", "110", "plain", "%EMAILADDRESS%", "password-cleartext")}); },
     Outcome::Kind::kProposed, "pop.dbuser.test", 110, Security::kPlain, 0, Origin::kProviderDatabase, "", false,
     nullptr, true},
    {"MxToItsDomainsAutoconfig", "taro@mxuser.test",
     [](Env& e) {
         // The less preferred server is added first, so taking the first record would fail: the
         // lower number, 10, has to win. From mx1.hoster.test the look-up gets to hoster.test and
         // finds the file at autoconfig.hoster.test.
         e.dns.AddMx(QStringLiteral("mxuser.test"), 20, QStringLiteral("mx2.other.test"));
         e.dns.AddMx(QStringLiteral("mxuser.test"), 10, QStringLiteral("mx1.hoster.test"));
         e.Serve("autoconfig.hoster.test/mail/config-v1.1.xml", {200, GoodFile("pop.hoster.test")});
     },
     Outcome::Kind::kProposed, "pop.hoster.test", 995, Security::kImplicitTls, 1, Origin::kMx},
    {"MxToABuiltInProvider", "taro@mxjp.test",
     [](Env& e) { e.dns.AddMx(QStringLiteral("mxjp.test"), 10, QStringLiteral("bgmgate1.biglobe.ne.jp")); },
     Outcome::Kind::kProposed, "mail.biglobe.ne.jp", 995, Security::kImplicitTls, 1, Origin::kMx},
    {"SrvImplicitTls", "taro@srv.test",
     [](Env& e) {
         // The _pop3s record has the worse priority, 10 against 0, and must still win. Priorities
         // rank the records of one service name, not one service against another.
         e.dns.AddSrv(QStringLiteral("_pop3s._tcp.srv.test"), 10, 0, 995, QStringLiteral("pop.srv.test"));
         e.dns.AddSrv(QStringLiteral("_pop3._tcp.srv.test"), 0, 0, 110, QStringLiteral("pop.srv.test"));
     },
     Outcome::Kind::kProposed, "pop.srv.test", 995, Security::kImplicitTls, 1, Origin::kSrv},
    {"SrvStlsWhenPop3sIsNotOffered", "taro@srv2.test",
     [](Env& e) {
         // A target of "." is the SRV way to say that the service is not offered. It has to be
         // noted and passed over, not taken as a host. Port 1110 on the next line shows that the
         // port comes from the record and is not assumed to be 110.
         e.dns.AddSrv(QStringLiteral("_pop3s._tcp.srv2.test"), 0, 0, 0, QStringLiteral("."));
         e.dns.AddSrv(QStringLiteral("_pop3._tcp.srv2.test"), 0, 0, 1110, QStringLiteral("mail.srv2.test"));
     },
     Outcome::Kind::kProposed, "mail.srv2.test", 1110, Security::kStls, 1, Origin::kSrv, "", false, "提供なし"},
    {"SrvOutsideTheDomainAsksFirst", "taro@srvout.test",
     [](Env& e) { e.dns.AddSrv(QStringLiteral("_pop3s._tcp.srvout.test"), 0, 0, 995, QStringLiteral("pop.elsewhere.test")); },
     Outcome::Kind::kProposed, "pop.elsewhere.test", 995, Security::kImplicitTls, 1, Origin::kSrv, "", true},
    {"ProbeImplicitTls", "taro@probe.test", [](Env& e) { e.Pop3("pop.probe.test", 995, true); },
     Outcome::Kind::kProposed, "pop.probe.test", 995, Security::kImplicitTls, 1, Origin::kProbe},
    {"ProbeStls", "taro@probe2.test",
     [](Env& e) { e.Pop3("pop.probe2.test", 110, false).capa = "+OK\r\nUSER\r\nSTLS\r\n.\r\n"; },
     Outcome::Kind::kProposed, "pop.probe2.test", 110, Security::kStls, 1, Origin::kProbe},
    {"ProbePlainApopOnlyWarned", "taro@probe3.test",
     [](Env& e) { e.Pop3("mail.probe3.test", 110, false).greeting = "+OK <1896.697170952@probe3.test>\r\n"; },
     Outcome::Kind::kProposed, "mail.probe3.test", 110, Security::kPlain, 0, Origin::kProbe, "", false, nullptr, true},
    {"NothingAnywhere", "taro@nothing.test", Nothing, Outcome::Kind::kNotFound},
    {"FileWithoutPop3", "taro@imaponly.test",
     [](Env& e) {
         // A sound file that lists only IMAP ends the look-up with kNoPop3, a different answer
         // from kNotFound, where no source had anything.
         e.Serve("autoconfig.imaponly.test/mail/config-v1.1.xml",
                 {200, "<clientConfig><emailProvider><incomingServer type=\"imap\"><hostname>imap.imaponly.test"
                       "</hostname></incomingServer></emailProvider></clientConfig>"});
     },
     Outcome::Kind::kNoPop3},
    // ---- hostile answers ----
    {"HugeAnnouncedAnswerIsCut", "taro@huge.test",
     [](Env& e) {
         // The length in the header is already far over the limit. The second file is good, so
         // giving up on the first answer must not end the look-up.
         e.Serve("autoconfig.huge.test/mail/config-v1.1.xml", {200, {}, setuptest::WebAnswer::Mode::kHugeAnnounced});
         e.Serve("huge.test/.well-known/autoconfig/mail/config-v1.1.xml", {200, GoodFile("pop.huge.test")});
     },
     Outcome::Kind::kProposed, "pop.huge.test", 995, Security::kImplicitTls, 1, Origin::kDomainAutoconfig, "", false,
     "大きすぎ"},
    {"EndlessStreamIsCut", "taro@stream.test",
     [](Env& e) {
         // No length is announced here, so the limit has to be applied to the bytes as they come
         // in.
         e.Serve("autoconfig.stream.test/mail/config-v1.1.xml", {200, {}, setuptest::WebAnswer::Mode::kHugeStreamed});
         e.Serve("stream.test/.well-known/autoconfig/mail/config-v1.1.xml", {200, GoodFile("pop.stream.test")});
     },
     Outcome::Kind::kProposed, "pop.stream.test", 995, Security::kImplicitTls, 1, Origin::kDomainAutoconfig, "", false,
     "大きすぎ"},
    {"SlowDripTimesOut", "taro@slow.test",
     [](Env& e) {
         // One byte arrives every 100 ms, so the connection is never idle for long. A time limit
         // that starts again with each byte would not end this; the 3000 ms has to cover the whole
         // transfer.
         e.Serve("autoconfig.slow.test/mail/config-v1.1.xml", {200, {}, setuptest::WebAnswer::Mode::kDrip});
         e.Serve("slow.test/.well-known/autoconfig/mail/config-v1.1.xml", {200, GoodFile("pop.slow.test")});
     },
     Outcome::Kind::kProposed, "pop.slow.test", 995, Security::kImplicitTls, 1, Origin::kDomainAutoconfig, "", false,
     "時間切れ"},
    {"MalformedXmlThenDatabase", "taro@bad.test",
     [](Env& e) {
         // The file breaks off inside a tag. The well-known address on bad.test has no entry in
         // the host map, so the database is the next source that can answer.
         e.Serve("autoconfig.bad.test/mail/config-v1.1.xml", {200, "<clientConfig><emailProvider><incomingServer"});
         e.Serve("db.test/v1.1/bad.test", {200, GoodFile("pop.bad.test")});
     },
     Outcome::Kind::kProposed, "pop.bad.test", 995, Security::kImplicitTls, 1, Origin::kProviderDatabase, "", false,
     "読めません"},
    {"CertificateForAnotherNameIsNotTrusted", "taro@badcert.test",
     [](Env& e) { e.Serve("autoconfig.badcert.test/mail/config-v1.1.xml", {200, GoodFile("pop.badcert.test")}); },
     Outcome::Kind::kNotFound, "", 0, Security::kImplicitTls, 1, Origin::kBuiltIn, "", false,
     "autoconfig.badcert.test/mail/config-v1.1.xml: 失敗"},
    {"SilentDnsTimesOut", "taro@dnssilent.test",
     [](Env& e) {
         // Only the exact name is silent, which holds up the MX question. The SRV question is for
         // another name, _pop3s._tcp.dnssilent.test, and is answered once the first has run into
         // its 2000 ms.
         e.dns.silent.insert(QStringLiteral("dnssilent.test"));
         e.dns.AddSrv(QStringLiteral("_pop3s._tcp.dnssilent.test"), 0, 0, 995, QStringLiteral("pop.dnssilent.test"));
     },
     Outcome::Kind::kProposed, "pop.dnssilent.test", 995, Security::kImplicitTls, 1, Origin::kSrv, "", false,
     "DNS の時間切れ"},
    {"SrvTargetNotAName", "taro@srvbad.test",
     [](Env& e) { e.dns.AddSrv(QStringLiteral("_pop3s._tcp.srvbad.test"), 0, 0, 995, QStringLiteral("bad_name!.test")); },
     Outcome::Kind::kNotFound, "", 0, Security::kImplicitTls, 1, Origin::kBuiltIn, "", false, "読めない答え"},
    {"ProbeEndlessLineIsCut", "taro@longline.test",
     [](Env& e) {
         // The greeting has no line end, so a reader waiting for a whole line would go on
         // collecting. The probe must stop at its own limit and then try port 110, where STLS is
         // offered.
         e.Pop3("pop.longline.test", 995, true).greeting = "+OK " + QByteArray(20000, 'x');
         e.Pop3("pop.longline.test", 110, false).capa = "+OK\r\nSTLS\r\n.\r\n";
     },
     Outcome::Kind::kProposed, "pop.longline.test", 110, Security::kStls, 1, Origin::kProbe, "", false, "長すぎ"},
    {"ProbeSilentServerTimesOut", "taro@silent.test", [](Env& e) { e.Pop3("pop.silent.test", 995, true).silent = true; },
     Outcome::Kind::kNotFound, "", 0, Security::kImplicitTls, 1, Origin::kBuiltIn, "", false, "時間切れ"},
    {"ProbeNotPop3", "taro@web.test",
     [](Env& e) { e.Pop3("pop.web.test", 995, true).greeting = "HTTP/1.1 400 Bad Request\r\n"; },
     Outcome::Kind::kNotFound, "", 0, Security::kImplicitTls, 1, Origin::kBuiltIn, "", false, "POP3 の接続メッセージではありません"},
};

class LookupTest : public testing::TestWithParam<LookupCase> {};

Outcome RunLookup(Env& env, const QString& address)
{
    setup::Lookup lookup(env.options);
    std::optional<Outcome> outcome;
    // Connected before Start, so an outcome given during Start itself is not missed.
    QObject::connect(&lookup, &setup::Lookup::Finished, [&](const Outcome& o) { outcome = o; });
    lookup.Start(address);
    EXPECT_TRUE(setuptest::RunUntil([&] { return outcome.has_value(); }, 40000));
    return outcome.value_or(Outcome{});
}

TEST_P(LookupTest, Proposes)
{
    const LookupCase& c = GetParam();
    Env env;
    ASSERT_TRUE(env.dns.Listening()) << "the DNS stand-in needs port 53 (root)";
    c.arrange(env);
    const Outcome o = RunLookup(env, QLatin1String(c.address));
    // Joined into one text so that a single search covers every step, and a failure prints the
    // whole path taken.
    const std::string tried = o.tried.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(o.kind, c.kind) << tried;
    if (c.tried != nullptr)
        EXPECT_NE(tried.find(c.tried), std::string::npos) << tried;
    if (c.kind != Outcome::Kind::kProposed) {
        EXPECT_FALSE(o.message.isEmpty());
        return;
    }
    const setup::Proposal& p = o.proposal;
    EXPECT_EQ(p.host, QLatin1String(c.host));
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.security, c.security);
    EXPECT_EQ(p.loginMode, c.mode);
    EXPECT_EQ(p.origin, c.origin);
    // An empty user in the row stands for the address itself: DomainAutoconfig expects "taro",
    // while most rows expect the full address.
    EXPECT_EQ(p.user, QLatin1String(*c.user != '\0' ? c.user : c.address));
    EXPECT_FALSE(p.source.isEmpty());
    EXPECT_EQ(p.needsConfirmation, c.confirm);
    // A question put to the person has to name the host they are asked to accept.
    if (c.confirm)
        EXPECT_TRUE(p.question.contains(p.host)) << p.question.toStdString();
    // The check looks for the warning word and not for an empty note, so a note that merely
    // explains something counts as unwarned.
    EXPECT_EQ(p.note.contains(QString::fromUtf8("注意")), c.warned) << p.note.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Steps, LookupTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LookupRequests, AutoconfigGetsTheAddressAndNothingElse)
{
    Env env;
    env.Serve("autoconfig.ac.test/mail/config-v1.1.xml", {200, GoodFile("pop.ac.test")});
    RunLookup(env, QStringLiteral("taro+x@ac.test"));
    // ASSERT, because the next line reads element 0. One request also means that a good first file
    // ends the search: neither the well-known address nor the database is asked.
    ASSERT_EQ(env.web.requests.size(), 1);
    // The plus sign must be sent as %2B, since a bare + in a query is often read as a space.
    EXPECT_EQ(env.web.requests[0],
              QStringLiteral("autoconfig.ac.test /mail/config-v1.1.xml?emailaddress=taro%2Bx%40ac.test"));
}

TEST(LookupRequests, BuiltInAsksNoOne)
{
    Env env;
    RunLookup(env, QStringLiteral("taro@yahoo.co.jp"));
    EXPECT_TRUE(env.web.requests.isEmpty());
    EXPECT_TRUE(env.dns.asked.isEmpty());
}

TEST(LookupRequests, StepsRunInOrder)
{
    Env env;
    RunLookup(env, QStringLiteral("taro@nothing.test"));
    // 15 is the record type MX and 33 is SRV. The exact list fixes the order, MX before SRV and
    // _pop3s before _pop3, and shows that no question is asked twice.
    EXPECT_EQ(env.dns.asked, (QStringList{QStringLiteral("nothing.test 15"), QStringLiteral("_pop3s._tcp.nothing.test 33"),
                                          QStringLiteral("_pop3._tcp.nothing.test 33")}));
    // The domain's own host is not served by the stand-in: only the database is.
    EXPECT_EQ(env.web.requests, QStringList{QStringLiteral("db.test /v1.1/nothing.test")});
}

TEST(LookupControl, CancelEndsASlowStepAtOnce)
{
    Env env;
    env.Serve("autoconfig.slow.test/mail/config-v1.1.xml", {200, {}, setuptest::WebAnswer::Mode::kDrip});
    // Far longer than the test runs, so only Cancel can end the transfer and not the time limit.
    env.options.httpTimeoutMs = 30000;
    setup::Lookup lookup(env.options);
    std::vector<Outcome> outcomes;
    QObject::connect(&lookup, &setup::Lookup::Finished, [&](const Outcome& o) { outcomes.push_back(o); });
    lookup.Start(QStringLiteral("taro@slow.test"));
    // Waits until the request has reached the server, so the cancel meets a transfer that is under
    // way.
    ASSERT_TRUE(setuptest::RunUntil([&] { return !env.web.requests.isEmpty(); }));
    lookup.Cancel();
    // No event loop runs between Cancel and this check, so Finished has to be emitted from within
    // Cancel itself.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, Outcome::Kind::kCancelled);
    EXPECT_FALSE(lookup.Running());
    // A condition that is never true simply turns the event loop for 200 ms, long enough for a
    // stray second signal to show up.
    setuptest::RunUntil([] { return false; }, 200);
    EXPECT_EQ(outcomes.size(), 1u) << "nothing comes after the cancel";
}

TEST(LookupControl, ANewStartReplacesTheRunningOne)
{
    Env env;
    env.Serve("autoconfig.slow.test/mail/config-v1.1.xml", {200, {}, setuptest::WebAnswer::Mode::kDrip});
    setup::Lookup lookup(env.options);
    std::vector<Outcome> outcomes;
    QObject::connect(&lookup, &setup::Lookup::Finished, [&](const Outcome& o) { outcomes.push_back(o); });
    lookup.Start(QStringLiteral("taro@slow.test"));
    ASSERT_TRUE(setuptest::RunUntil([&] { return !env.web.requests.isEmpty(); }));
    // Starts over while the first run still hangs on the dripping answer. The new address is in
    // the built-in table, so it needs no server.
    lookup.Start(QStringLiteral("taro@gmail.com"));
    ASSERT_TRUE(setuptest::RunUntil([&] { return !outcomes.empty(); }));
    setuptest::RunUntil([] { return false; }, 200);
    // The replaced run reports nothing, not even kCancelled; a listener gets one outcome, that of
    // the latest Start.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].proposal.host, QStringLiteral("pop.gmail.com"));
}

TEST(LookupControl, NotAnAddressIsSaidSo)
{
    Env env;
    const Outcome o = RunLookup(env, QStringLiteral("not an address"));
    EXPECT_EQ(o.kind, Outcome::Kind::kInvalidAddress);
    EXPECT_FALSE(o.message.isEmpty());
}

} // namespace
