#pragma once
// The system keyring (the desktop's Secret Service, reached through
// QtKeychain) as the window uses it: one password per mailbox, under the
// service "quorvane" and a key "user@host:port". Every call waits for the
// keyring at most a few seconds, running timers and D-Bus replies but no user
// input meanwhile; the window is never held longer.

#include <QString>

#include "base/secret.h"
#include "mail/run.h"

namespace ui::keyring {

enum class Lookup {
    kFound,       // a password is stored for the key
    kMissing,     // the keyring works and has none
    kUnavailable, // no keyring service, a locked one, or no answer in time
};

// "user@host:port": mail::AccountKeyText, the identity the header cache and
// the trace use too (the host lower-cased, the user id as typed).
QString KeyFor(const mail::Account& account);

// The key of the account's OAuth2 refresh token from the token endpoint at
// `origin` (oauth::OriginOf): "oauth2:" + KeyFor(account) + " " + origin,
// apart from its password's. A token is found only under the origin that
// gave it, so a settings file that moves the token URL elsewhere finds none
// to send there.
QString TokenKeyFor(const mail::Account& account, const QString& origin);

struct Stored {
    Lookup lookup;
    base::Secret password; // empty unless kFound
};

// What is stored under `key`. A keyring that once failed to answer in time is
// not asked again during this run of the program: its queue may still be
// held by that call.
Stored Read(const QString& key);

// Stores `password` under `key`, replacing any stored before; true when the
// keyring confirmed it. An empty password is not stored.
bool Store(const QString& key, const base::Secret& password);

// Deletes what is stored under `key`; true when the keyring confirmed it
// (also when there was nothing to delete).
bool Remove(const QString& key);

} // namespace ui::keyring
