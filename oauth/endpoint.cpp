/*
 * Accepts a URL by its scheme, host and user part, and turns an accepted one into an origin
 * string; OriginOf asks IsAllowedEndpoint first, so a refused URL has no origin to compare.
 */
#include "oauth/endpoint.h"

#include <QHostAddress>

namespace oauth {

bool IsLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool IsAllowedEndpoint(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && IsLoopbackHost(url.host());
}

QString OriginOf(const QUrl& url)
{
    if (!IsAllowedEndpoint(url))
        return {};
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("%1://%2:%3").arg(scheme, shown).arg(port);
}

} // namespace oauth
