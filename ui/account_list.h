#pragma once
// Several accounts in the settings file the window uses
// ($XDG_CONFIG_HOME/quorvane/quorvane.conf, see form_settings.h), as an
// array under [Accounts]. Never a password.
//
// The window's own single-account keys ([Form1]) keep working: they are the
// current account. Loading takes the current account's server, port, user id
// and login mode from them (the window may have changed them since the list
// was saved), and builds a one-account list from them when the file has no
// list yet; saving writes the current account there too.

#include <QList>
#include <QString>
#include <QStringList>

#include "mail/schedule.h"

namespace ui {

enum class DeletePolicy {
    kNever,           // messages stay on the server
    kAfterDays,       // deleted from the server `deleteAfterDays` after they were saved here
    kWhenDeletedHere, // deleted from the server when deleted here
};

inline constexpr int kDefaultMaxMessageMb = 25;
inline constexpr int kMaxMessageMbLimit = 2048;
inline constexpr int kMaxDeleteAfterDays = 3650;
inline constexpr int kMaxAccounts = 64;

struct Account {
    QString name;          // display name; empty shows as DisplayName()'s fallback
    QString server;        // host name, never empty in a loaded account
    int port = 995;        // 1..65535
    QString user;          // user id
    int loginMode = 0;     // RadioGroup_Protocol's index, 0 to 2
    int maxMessageMb = kDefaultMaxMessageMb; // larger messages are not fetched whole, 1..2048
    DeletePolicy deletePolicy = DeletePolicy::kNever;
    int deleteAfterDays = 14; // for kAfterDays, 1..3650
    mail::ScheduleSettings schedule;
    int loginDelaySeconds = 0; // the server's LOGIN-DELAY as last seen, 0..86400
    bool operator==(const Account&) const = default;
};

// The name shown for `account`: its display name, else "user@server".
QString DisplayName(const Account& account);
// A key that tells accounts apart (notifications, schedules): "user@server:port".
QString AccountKey(const Account& account);

struct AccountList {
    QList<Account> accounts;
    int current = 0;      // index into accounts; 0 when the list is empty
    QStringList notes;    // after loading: one line per entry that was skipped, in the user's words
};

// The stored list. An entry with a missing host, a bad port, an unknown
// login mode or delete policy, an absurd number or a text that is too long
// or holds a control character is skipped with a note; the others load.
// A file that cannot be read, or none, gives the window's fields as the one
// account (or no account when those are empty too). Never fails.
AccountList LoadAccounts();

// Replaces the stored list with `list` (its notes are ignored) and writes
// its current account to the window's fields. Gives false when the file
// could not be written.
bool SaveAccounts(const AccountList& list);

} // namespace ui
