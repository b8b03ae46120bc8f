#pragma once
// Background checks of every remembered account: for each one a Receive run
// (mail/receive.h) on a thread of its own, at most one per account at a
// time, several accounts at once. A background run never opens a prompt:
// its credential is what the keyring holds for the account, or nothing (the
// schedule then says once that the account needs a sign-in). When checks are
// due is mail::CheckSchedule's decision, at the injectable clock's time.
//
// Everything here is called and signalled on the window's thread; a run that
// hangs only holds its own thread, never the window nor another account.

#include <QList>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "mail/credential.h"
#include "mail/run.h"
#include "mail/schedule.h"
#include "ui/account_list.h"

class QTimer;

namespace ui {

// What one check brought: the count of messages stored now, and the newest
// one's decoded Subject and From (cut for display).
struct CheckNews {
    QString account; // AccountKey
    int count = 0;
    QString newestSubject;
    QString newestFrom;
};

} // namespace ui

Q_DECLARE_METATYPE(ui::CheckNews)

namespace ui {

class AccountChecks : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<mail::ScheduleTime()>;
    // The stored password or token for `account`, without asking anybody;
    // empty when none. Called on the check's own thread.
    using CredentialSource = std::function<mail::Credential(const mail::Account&)>;

    struct Options {
        Clock clock;                     // the steady clock when empty
        CredentialSource credentials;    // the keyring's password when empty
        std::filesystem::path storeRoot; // empty: mail::DefaultStoreRoot()
        int tickMs = 1000;               // how often due checks are looked for; 0: only by Tick()
    };

    explicit AccountChecks(Options options, QObject* parent = nullptr);
    // Cancels every check and waits for its threads (a cancelled run ends at once).
    ~AccountChecks() override;

    // The accounts to check, by AccountKey; an account kept keeps its
    // schedule's state, a new one starts (a check at once when its schedule
    // is on), a removed one's check is cancelled.
    void SetAccounts(const QList<Account>& accounts);
    // New schedule settings or LOGIN-DELAY of one account.
    void UpdateAccount(const Account& account);

    // Starts a check of `key` now (the person asked); false when one runs or
    // the key is unknown.
    bool CheckNow(const QString& key);
    // CheckNow for every account.
    void CheckAll();
    // Starts every check that is due at the clock's time now.
    void Tick();
    // The person signed in to `key` from the window: a stopped schedule resumes.
    void SignedIn(const QString& key);

    bool Checking(const QString& key) const;
    int ChecksRunning() const;
    // The account's schedule; null for an unknown key.
    const mail::CheckSchedule* Schedule(const QString& key) const;
    // Label_Schedule's text for `key`: the schedule's words, and the last failure.
    QString StatusText(const QString& key) const;
    // Messages stored by checks since ClearNew(key) (the person looked).
    int NewCount(const QString& key) const;
    int TotalNewCount() const;
    void ClearNew(const QString& key);
    mail::ScheduleTime Now() const;
    const std::filesystem::path& StoreRoot() const { return options_.storeRoot; }

    // "受信中: user@host (3/10)" for a status "受信中 3 / 10", else "受信中: user@host".
    static QString ProgressText(const QString& account, const QString& status);

signals:
    void Progress(const QString& key, const QString& text);
    // A check failed; `text` says why in the user's words.
    void Failed(const QString& key, const QString& text);
    // The schedule stopped (a refused password, nothing stored); said once.
    void ScheduleStopped(const QString& key, const QString& words);
    // A check stored new messages; `news.count` is NewCount(key).
    void Arrived(const CheckNews& news);
    // A check ended; the schedule has been told.
    void Finished(const QString& key, mail::RunResult result);
    // The server's CAPA gave a LOGIN-DELAY other than the account's.
    void LoginDelaySeen(const QString& key, int seconds);

private:
    class Check;
    struct Entry;

    void Begin(Entry& entry);
    void Ended(const QString& key, const std::shared_ptr<Check>& check);
    void Report(Entry& entry, Check& check);
    Entry* Find(const QString& key);
    const Entry* Find(const QString& key) const;

    Options options_;
    QTimer* timer_ = nullptr;
    std::map<QString, std::unique_ptr<Entry>> entries_;
};

class Notifier;

// The mailbox `account` names, as the run and the store take it.
mail::Account MailAccountOf(const Account& account);

// Shows what `checks` find on `notifier`: an arrival notification per
// account (replaced as more arrive), and one when an account's schedule
// stopped. Notifications are kept under the account's AccountKey.
void ConnectNotifications(AccountChecks& checks, Notifier& notifier);

} // namespace ui
