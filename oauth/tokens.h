#pragma once
// The tokens the program holds in memory, per mailbox key: the access token
// until shortly before it expires, the refresh token for the program's life
// (the keyring copy, when the person asked for one, is the window's).

#include <QDeadlineTimer>
#include <QString>
#include <map>

#include "base/secret.h"
#include "oauth/token_answer.h"

namespace oauth {

class TokenStore {
public:
    // The access token for `key` while it has more than a minute left, else
    // nullptr.
    const base::Secret* Access(const QString& key) const;
    // The refresh token for `key`, or nullptr.
    const base::Secret* Refresh(const QString& key) const;

    // Keeps what a sign-in or a renewal gave: a copy of its access token (when
    // it says how long it lasts; the answer keeps its own) and its refresh
    // token, taken from the answer, which replaces the one before when the
    // answer carries one.
    void Keep(const QString& key, TokenAnswer& answer);
    // Keeps a refresh token read from the keyring.
    void KeepRefresh(const QString& key, base::Secret refreshToken);
    // Drops the access token (the server refused it), or everything.
    void ForgetAccess(const QString& key);
    void Forget(const QString& key);

private:
    struct Entry {
        base::Secret access;
        QDeadlineTimer usableUntil;
        base::Secret refresh;
    };
    std::map<QString, Entry> entries_;
};

} // namespace oauth
