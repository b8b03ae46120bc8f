#pragma once
// What the window keeps of one run's password between the prompt and the
// server's answer to the login, to decide what the keyring should hold: a
// typed password the user asked to save, or the fact that the password came
// from the keyring.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "base/secret.h"
#include "mail/run.h"
#include "ui/keyring.h"

namespace ui {

class KeyringLogins {
public:
    enum class Source { kNone, kKeyring, kTypedToSave };

    // Starts a run's login: gives `done` (from the event loop, see
    // ui/keyring.h) the password stored for `account` (then kFound, and a
    // refusal of it later deletes it), or whether the keyring could take a
    // typed one (kMissing) or not (kUnavailable). A Forget or another
    // Recall meanwhile keeps the answer from marking the password as the
    // keyring's.
    void Recall(const mail::Account& account, std::function<void(keyring::Stored)> done);

    // Keeps a copy of `typed`, in wiped memory, to store if the server
    // accepts it for `account`. An empty password is not kept.
    void SaveIfAccepted(const mail::Account& account, const base::Secret& typed);

    // Acts on the server's answer (the keyring's part goes on after this
    // returns, in the order started): stores a password kept by SaveIfAccepted
    // once accepted; deletes a stored password only on kRefused, when the
    // server said the password itself is wrong (mail::LoginOutcomeOf): a busy
    // mailbox, a server fault, a refused USER, no answer or a refused OAuth2
    // token leave it. Then forgets the run's password either way.
    void LoginFinished(const mail::Account& account, mail::LoginOutcome outcome);

    // Wipes what a run left when it ended without an answer to its login.
    void Forget();

private:
    QString key_;
    Source source_ = Source::kNone;
    base::Secret typed_;
    std::uint64_t recall_ = 0; // counts Forgets: a Recall's answer is for the latest one
    QObject context_;          // ends the keyring's answers with this object
};

} // namespace ui
