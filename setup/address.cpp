/*
 * Brings typed or received addresses and host names into one checked form and answers questions
 * about such names. ParseAddress splits the text at the "@" and passes the domain to
 * CleanHostName, which lower-cases it, converts it to ASCII and checks each label. WithinDomain
 * and BaseDomain do no cleaning and compare case-sensitively, so they need names already in that
 * form. Bad input comes back as nullopt or an empty string.
 */
#include "setup/address.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>
#include <algorithm>

namespace setup {

namespace {

bool IsLabelChar(QChar c)
{
    // Capitals fail here, so the name must be lower-cased first.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
           || c == QLatin1Char('-');
}

bool IsLabel(const QString& label)
{
    // The empty test also refuses "a..b" and a second trailing dot, since splitting at the dots
    // leaves an empty label there.
    if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
        return false;
    return std::all_of(label.begin(), label.end(), IsLabelChar);
}

bool IsLocalPart(const QString& local)
{
    if (local.isEmpty() || local.size() > 64)
        return false;
    return std::all_of(local.begin(), local.end(), [](QChar c) { return c.unicode() > 32 && c.unicode() < 127; });
}

// Second-level names under which a country domain registers ("co.jp").
bool IsSecondLevelName(const QString& label)
{
    static const QStringList names = {
        QStringLiteral("co"), QStringLiteral("ne"), QStringLiteral("or"), QStringLiteral("ac"),
        QStringLiteral("ad"), QStringLiteral("go"), QStringLiteral("gr"), QStringLiteral("ed"),
        QStringLiteral("lg"), QStringLiteral("com"), QStringLiteral("net"), QStringLiteral("org"),
        QStringLiteral("gov"), QStringLiteral("edu"), QStringLiteral("ltd"), QStringLiteral("plc"),
    };
    return names.contains(label);
}

} // namespace

QString CleanHostName(const QString& text)
{
    QString host = text.trimmed().toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.isEmpty() || host.size() > 253)
        return {};
    // A name in another script goes through IDNA; anything it refuses is not a host.
    host = QString::fromLatin1(QUrl::toAce(host));
    // The length is checked again because the ASCII form can be longer: "bücher.de" has 9
    // characters, "xn--bcher-kva.de" has 16. toAce() returns an empty string for a name it
    // refuses.
    if (host.isEmpty() || host.size() > 253)
        return {};
    const QStringList labels = host.split(QLatin1Char('.'));
    return std::all_of(labels.begin(), labels.end(), IsLabel) ? host : QString();
}

std::optional<Address> ParseAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.size() > 320 || trimmed.count(QLatin1Char('@')) != 1)
        return std::nullopt;
    const qsizetype at = trimmed.indexOf(QLatin1Char('@'));
    const QString local = trimmed.left(at);
    const QString domain = CleanHostName(trimmed.mid(at + 1));
    // CleanHostName accepts a single label such as "localhost"; an address needs a dot in its
    // domain.
    if (!IsLocalPart(local) || domain.isEmpty() || !domain.contains(QLatin1Char('.')))
        return std::nullopt;
    return Address{local + QLatin1Char('@') + domain, local, domain};
}

bool WithinDomain(const QString& host, const QString& domain)
{
    // The added dot keeps the match on a label boundary: "mx.example.com" is within "example.com",
    // "notexample.com" is not.
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

QString BaseDomain(const QString& host)
{
    const QStringList labels = host.split(QLatin1Char('.'));
    const qsizetype n = labels.size();
    if (n <= 2)
        return host;
    const bool country = labels[n - 1].size() == 2;
    // At least three labels are left here, so keep never exceeds n. "mail.example.de" keeps 2 and
    // gives "example.de"; "mx.example.co.jp" keeps 3.
    const qsizetype keep = country && IsSecondLevelName(labels[n - 2]) ? 3 : 2;
    return labels.mid(n - keep).join(QLatin1Char('.'));
}

bool IsLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress only parses literals; another name gives a null address and counts as not
    // loopback, without a DNS look-up.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace setup
