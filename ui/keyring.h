#pragma once
// The system keyring (the desktop's Secret Service, reached through
// QtKeychain) as the window uses it: one password per mailbox, under the
// service "quorvane" and a key "user@host:port". Every call returns at once
// and answers later, on the calling thread's event loop, from the keyring's
// reply or after a few seconds without one; the window is never held.

#include <QObject>
#include <QString>
#include <functional>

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

// Every `done` runs once, from the event loop and never before the call
// returns, on the thread that made the call; not at all once `context` (when
// given) is destroyed. Jobs run one at a time in the order they were started.

// Gives `done` what is stored under `key`. A keyring that once failed to
// answer in time is not asked again during this run of the program: its
// queue may still be held by that call.
void Read(const QString& key, QObject* context, std::function<void(Stored)> done);

// Stores `password` under `key`, replacing any stored before; `done` gets
// true when the keyring confirmed it. An empty password is not stored. The
// password is copied before this returns.
void Store(const QString& key, const base::Secret& password, QObject* context = nullptr,
           std::function<void(bool)> done = {});

// Deletes what is stored under `key`; `done` gets true when the keyring
// confirmed it (also when there was nothing to delete).
void Remove(const QString& key, QObject* context = nullptr, std::function<void(bool)> done = {});

// Read, waited for in a local event loop (the same bound; no user input
// meanwhile): for the terminal's receive, which has no window, and for a
// background check on its own thread. Never on the window's thread.
Stored ReadAndWait(const QString& key);

} // namespace ui::keyring
