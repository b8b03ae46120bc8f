#pragma once
// A token endpoint's JSON answer (RFC 6749 section 5), and the device
// authorization's (RFC 8628 section 3.2).

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

#include "base/secret.h"

namespace oauth {

struct TokenAnswer {
    base::Secret accessToken;  // empty on an error answer
    base::Secret refreshToken; // empty when the server sent none
    int expiresIn = 0;         // seconds; 0 when not given
    QString error;             // "invalid_grant", "authorization_pending", ...; empty on success
    QString errorDescription;  // the server's words, cut to a line or two
};

// Reads `body`; an answer that is not a JSON object, or has neither an access
// token nor an error, gives error "invalid_response". `body` is wiped.
TokenAnswer ReadTokenAnswer(QByteArray& body);

struct DeviceAnswer {
    QString deviceCode; // kept only for the polls, never shown
    QString userCode;
    QUrl verificationUri;
    QUrl verificationUriComplete; // empty when the server gave none
    int expiresIn = 900;
    int interval = 5;
};

// Reads the device authorization answer; none when a field is missing, a
// value is out of bounds, or verification_uri (or verification_uri_complete,
// when given) breaks the endpoints' rule (IsAllowedEndpoint: https, or http
// to a loopback host).
std::optional<DeviceAnswer> ReadDeviceAnswer(const QByteArray& body);

} // namespace oauth
