#pragma once
// Which addresses the sign-in may talk to: HTTPS anywhere, plain HTTP only to
// this machine (the redirect listener, and the servers of the tests).

#include <QUrl>

namespace oauth {

// True for a loopback host name: 127.0.0.1 (any 127/8), ::1 or "localhost".
bool IsLoopbackHost(const QString& host);

// True when `url` may carry a sign-in request: https with a host, or http to
// a loopback host; never with a user name or password in it.
bool IsAllowedEndpoint(const QUrl& url);

// "scheme://host:port" of `url`, scheme and host in lower case, the port
// always written (443 for https, 80 for http when the URL has none), an IPv6
// host in brackets; empty for a URL IsAllowedEndpoint refuses. What a refresh
// token is bound to: it goes to no other origin than the one that gave it.
QString OriginOf(const QUrl& url);

} // namespace oauth
