// The built-in provider table: every row has the shape the look-up relies on,
// and an address at every domain of it is answered without any network.

#include <QSet>
#include <gtest/gtest.h>

#include "setup/lookup.h"
#include "setup/providers.h"
#include "stand_ins.h"

namespace {

// A row keeps its domains in one string with spaces between them. Empty parts are skipped, so a
// doubled space adds no domain and an empty string gives an empty list.
QStringList DomainsOf(const setup::ProviderRow& row)
{
    return QString::fromLatin1(row.domains).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST(ProviderTable, EveryRowHasItsShape)
{
    // Kept across all rows, so it catches a domain in two rows as well as one repeated within a
    // row.
    QSet<QString> seen;
    for (const setup::ProviderRow& row : setup::Providers()) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(QString::fromUtf8(row.source).trimmed().isEmpty()) << "every row names its source";
        const QStringList domains = DomainsOf(row);
        EXPECT_FALSE(domains.isEmpty());
        for (const QString& d : domains) {
            // The entry must already be in the form CleanHostName produces; capitals or a final
            // dot would come back changed and fail.
            EXPECT_EQ(setup::CleanHostName(d), d) << d.toStdString();
            EXPECT_FALSE(seen.contains(d)) << "served by two rows: " << d.toStdString();
            seen.insert(d);
        }
        const QString host = QString::fromLatin1(row.host);
        // An empty host marks a provider without POP3. Its row needs port 0 and a note that
        // mentions POP3, and the checks on host and port further down do not apply.
        if (host.isEmpty()) {
            // A provider without POP3 says so in words, with nothing to connect to.
            EXPECT_EQ(row.port, 0);
            EXPECT_TRUE(QString::fromUtf8(row.note).contains(QStringLiteral("POP3")));
            continue;
        }
        EXPECT_EQ(setup::CleanHostName(host), host);
        // Only implicit TLS has a port of its own, 995. STLS begins as a plain connection, so it
        // shares 110 with kPlain.
        const quint16 expectedPort = row.security == setup::Security::kImplicitTls ? 995 : 110;
        EXPECT_EQ(row.port, expectedPort);
        if (row.signIn != setup::SignIn::kPassword && row.signIn != setup::SignIn::kApop)
            EXPECT_FALSE(QString::fromUtf8(row.note).isEmpty()) << "an app password or sign-in is explained";
    }
}

TEST(ProviderTable, ModesFollowSecurityAndSignIn)
{
    for (const setup::ProviderRow& row : setup::Providers()) {
        SCOPED_TRACE(row.name);
        // A plain connection leads to APOP whatever the sign-in says. Under TLS only kApop selects
        // kModeTlsApop; every other sign-in ends up as user name and password.
        const int mode = setup::LoginModeFor(row.security, row.signIn);
        if (row.security == setup::Security::kPlain)
            EXPECT_EQ(mode, setup::kModeApopPlain);
        else
            EXPECT_EQ(mode, row.signIn == setup::SignIn::kApop ? setup::kModeTlsApop : setup::kModeTlsUserPass);
    }
}

// Every domain of the table through the real look-up, with a host map that
// makes every other host unreachable and no DNS server: an answer that
// needed the network would fail.
TEST(ProviderTable, EveryDomainIsAnsweredWithoutNetwork)
{
    setup::LookupOptions options;
    options.hosts.insert(QStringLiteral("nowhere.invalid:1"), {QHostAddress::LocalHost, 1});
    options.nameserver = QHostAddress(QStringLiteral("127.255.255.254")); // nothing listens there
    // One object serves every domain in turn, so this also checks that a finished look-up can be
    // started again.
    setup::Lookup lookup(options);
    for (const setup::ProviderRow& row : setup::Providers()) {
        for (const QString& domain : DomainsOf(row)) {
            SCOPED_TRACE(domain.toStdString());
            std::optional<setup::Outcome> outcome;
            // The look-up outlives each pass but outcome does not. The single-shot connection is
            // gone after one signal; otherwise the next Finished would also run this handler and
            // write to a variable that no longer exists.
            QObject::connect(&lookup, &setup::Lookup::Finished, &lookup,
                             [&](const setup::Outcome& o) { outcome = o; }, Qt::SingleShotConnection);
            lookup.Start(QStringLiteral("taro@") + domain);
            ASSERT_TRUE(setuptest::RunUntil([&] { return outcome.has_value(); }, 2000));
            // An empty list means that no step was tried and noted before the table gave the
            // answer.
            EXPECT_TRUE(outcome->tried.isEmpty()) << outcome->tried.join(QLatin1Char('\n')).toStdString();
            if (QString::fromLatin1(row.host).isEmpty()) {
                EXPECT_EQ(outcome->kind, setup::Outcome::Kind::kNoPop3);
                EXPECT_FALSE(outcome->message.isEmpty());
                continue;
            }
            ASSERT_EQ(outcome->kind, setup::Outcome::Kind::kProposed);
            const setup::Proposal& p = outcome->proposal;
            EXPECT_EQ(p.host, QString::fromLatin1(row.host));
            EXPECT_EQ(p.port, row.port);
            EXPECT_EQ(p.origin, setup::Origin::kBuiltIn);
            // Depending on the row, the user name is the whole address or just the part before the
            // @, here "taro".
            EXPECT_EQ(p.user, row.user == setup::UserForm::kAddress ? QStringLiteral("taro@") + domain
                                                                    : QStringLiteral("taro"));
            EXPECT_TRUE(p.source.contains(domain));
            EXPECT_FALSE(p.needsConfirmation);
        }
    }
}

} // namespace
