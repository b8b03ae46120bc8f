/*
 * Carries one login's key, password source and typed copy from the prompt to the server's answer,
 * then lets a small table decide whether the keyring changes. Recall and SaveIfAccepted each clear
 * the previous login's state first, and LoginFinished matches what they left, then clears it
 * again.
 */
#include "ui/keyring_logins.h"

#include <algorithm>
#include <iterator>

namespace ui {

namespace {

using Source = KeyringLogins::Source;
using mail::LoginOutcome;

// What the server's answer does to the keyring, by where the password came
// from. Every other pair leaves the keyring as it is: only kRefused says the
// password is wrong.
struct Rule {
    Source source;
    LoginOutcome outcome;
    void (*act)(const QString& key, const base::Secret& typed);
};
const Rule kRules[] = {
    {Source::kTypedToSave, LoginOutcome::kAccepted,
     [](const QString& key, const base::Secret& typed) { keyring::Store(key, typed); }},
    {Source::kKeyring, LoginOutcome::kRefused,
     [](const QString& key, const base::Secret&) { keyring::Remove(key); }},
};

} // namespace

void KeyringLogins::Recall(const mail::Account& account, std::function<void(keyring::Stored)> done)
{
    Forget();
    key_ = keyring::KeyFor(account);
    // The counter is captured after Forget has raised it. If 4 was captured and it is now 5,
    // `done` still gets the password but source_ is left alone.
    keyring::Read(key_, &context_, [this, recall = recall_, done = std::move(done)](keyring::Stored stored) {
        if (stored.lookup == keyring::Lookup::kFound && recall == recall_)
            source_ = Source::kKeyring;
        done(std::move(stored));
    });
}

void KeyringLogins::SaveIfAccepted(const mail::Account& account, const base::Secret& typed)
{
    Forget();
    if (typed.empty())
        return;
    key_ = keyring::KeyFor(account);
    source_ = Source::kTypedToSave;
    typed_.Append(typed.str());
}

void KeyringLogins::LoginFinished(const mail::Account& account, LoginOutcome outcome)
{
    const auto rule = std::find_if(std::begin(kRules), std::end(kRules), [&](const Rule& r) {
        return r.source == source_ && r.outcome == outcome;
    });
    // An answer for another account leaves the keyring alone. The rule borrows key_ and typed_, so
    // it must run before Forget wipes them.
    if (rule != std::end(kRules) && keyring::KeyFor(account) == key_)
        rule->act(key_, typed_);
    Forget();
}

void KeyringLogins::Forget()
{
    ++recall_;
    typed_.Wipe();
    source_ = Source::kNone;
    key_.clear();
}

} // namespace ui
