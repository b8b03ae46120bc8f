#pragma once
// Logging in with an OAuth2 access token: SASL "AUTH XOAUTH2" or
// "AUTH OAUTHBEARER" (RFC 5034, RFC 7628), always in the two-line form (the
// command, the server's "+", then the response on a line of its own), never
// with the response on the AUTH line itself.

#include <string>
#include <string_view>

#include "base/secret.h"
#include "mail/credential.h"
#include "pop3/connection.h"
#include "pop3/result.h"

namespace mail {

// The mechanism's name on the AUTH line.
std::string_view MechanismName(TokenMechanism mechanism);

// The client's response, base64-encoded, in wiped memory:
// XOAUTH2:     "user=<user>\x01auth=Bearer <token>\x01\x01"
// OAUTHBEARER: "n,a=<user>,\x01auth=Bearer <token>\x01\x01" (RFC 7628; "," and
//              "=" in the user id written "=2C" and "=3D" as RFC 5801 asks).
base::Secret TokenResponse(TokenMechanism mechanism, std::string_view user, std::string_view token);

// The "status" member of an error challenge ("+ " and base64 of a JSON
// object, as Google and RFC 7628 send), as sent; "" when there is none.
std::string ChallengeStatus(std::string_view challengeLine);

struct TokenLogin {
    pop3::Result result; // kRefused with the server's "-ERR" line when the token was refused
    std::string status;  // the error challenge's "status", when the server sent one
};

// AUTH with `token` for `user` on a connection that has been greeted: the
// command, the server's "+", the response; on an error challenge the empty
// answer (XOAUTH2) or "\x01" (OAUTHBEARER) that lets the server end the
// exchange, and its "-ERR". A server that refuses the mechanism gives kRefused
// with its line. Transport failures as pop3::Connection gives them.
[[nodiscard]] TokenLogin AuthenticateWithToken(pop3::Connection& conn, std::string_view user, const Credential& token);

} // namespace mail
