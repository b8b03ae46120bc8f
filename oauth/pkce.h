#pragma once
// The one-time values of a browser sign-in (RFC 7636, RFC 6749 section 10.12),
// from the system's random source.

#include <QByteArray>
#include <QString>

#include "base/secret.h"

namespace oauth {

// A code verifier: 32 random bytes as unpadded base64url (43 characters).
base::Secret NewVerifier();

// BASE64URL(SHA-256(verifier)), unpadded: the S256 code challenge.
QByteArray ChallengeOf(const base::Secret& verifier);

// A `state` value for the redirect: 16 random bytes as base64url.
QString NewState();

} // namespace oauth
