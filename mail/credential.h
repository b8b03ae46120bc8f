#pragma once
// What a run logs in with: a password, or an OAuth2 access token with the
// SASL mechanism that carries it. Both are kept in wiped memory.

#include <utility>

#include "base/secret.h"

namespace mail {

// The SASL mechanisms that carry an OAuth2 bearer token.
enum class TokenMechanism {
    kXoauth2,     // Google's and Microsoft's "XOAUTH2"
    kOauthBearer, // RFC 7628 "OAUTHBEARER"
};

struct Credential {
    enum class Kind { kPassword, kOAuth2Token };

    Kind kind = Kind::kPassword;
    base::Secret secret; // the password, or the access token
    TokenMechanism mechanism = TokenMechanism::kXoauth2; // a token's only

    static Credential Password(base::Secret password) { return {Kind::kPassword, std::move(password)}; }
    static Credential Token(base::Secret token, TokenMechanism mechanism)
    {
        return {Kind::kOAuth2Token, std::move(token), mechanism};
    }
    bool IsToken() const { return kind == Kind::kOAuth2Token; }
    bool empty() const { return secret.empty(); }
};

} // namespace mail
