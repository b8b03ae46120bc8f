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

} // namespace oauth
