/*
 * Runs mail checks in the background, one thread for each check, and reports their results on the
 * window's thread. Tick, CheckNow and CheckAll lead to Begin, which makes a Check and starts its
 * thread; Check::Work receives the mail and posts its end to Ended, which joins the thread, drops
 * the check and has Report update the account's schedule, failure text and count of new mail. The
 * map of entries belongs to the window's thread; the check's thread works on its own Check and
 * reaches the owner through queued calls. An entry whose `check` is set is running and is not
 * begun again.
 */
#include "ui/account_checks.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "mail/receive.h"
#include "mail/row_texts.h"
#include "mail/store.h"
#include "mail/xdg_folders.h"
#include "ui/keyring.h"
#include "ui/notifier.h"
#include "ui/utf8.h"

namespace ui {

namespace {

// A stored message's header is read for its Subject and From up to here.
constexpr std::streamsize kMaxHeaderRead = 64 * 1024;

// Any lookup result but kFound gives a default credential and no error; AskCredential looks for an
// empty one and notes it.
mail::Credential KeyringPassword(const mail::Account& account)
{
    // On the check's own thread, never the window's: its wait holds up only
    // this account's check.
    keyring::Stored stored = keyring::ReadAndWait(keyring::KeyFor(account));
    if (stored.lookup != keyring::Lookup::kFound)
        return {};
    return mail::Credential::Password(std::move(stored.password));
}

mail::RunInputs InputsOf(const Account& account)
{
    mail::RunInputs in;
    in.server = account.server.toStdString();
    in.port = QString::number(account.port).toStdString();
    in.user = account.user.toStdString();
    // A stored login mode that LoginModeOf does not know falls back to kApop.
    in.mode = mail::LoginModeOf(account.loginMode).value_or(mail::LoginMode::kApop);
    return in;
}

// The header of the message stored at `path` as a TOP answer holds it, so
// that the list's own decoding reads it.
mail::ListedMessage HeaderOf(const std::string& path)
{
    mail::ListedMessage item("");
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened yields a count of 0, so the answer built below is then just its
    // status line and closing dot.
    std::string bytes(static_cast<std::size_t>(kMaxHeaderRead), '\0');
    file.read(bytes.data(), kMaxHeaderRead);
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    // Keeps the line end of the last header line and drops the blank line and the body: in "A:
    // b\r\n\r\n" the match is at 4, so 6 bytes stay.
    if (const std::size_t end = bytes.find("\r\n\r\n"); end != std::string::npos)
        bytes.resize(end + 2);
    std::string answer = "+OK\r\n";
    answer.append(bytes).append(".\r\n");
    item.header.SetText(std::move(answer));
    return item;
}

} // namespace

// One background run: its inputs, events and answers, and what it found.
// Built on the window's thread; Work() runs on the check's own thread; the
// results are read on the window's thread once Work() has posted its end.
class AccountChecks::Check final : public mail::RunEvents, public mail::RunQuestions {
public:
    Check(const Account& account, mail::ReceiveOptions options, CredentialSource credentials)
        : account_(account)
        , display_(account.user + QLatin1Char('@') + account.server)
        , options_(std::move(options))
        , credentials_(std::move(credentials))
        , run_(InputsOf(account), *this, *this)
    {
    }

    // `self` travels in the posted call, so the Check lives until Ended has read it, even if its
    // entry is gone by then.
    void Work(QPointer<AccountChecks> owner, const QString& key, std::shared_ptr<Check> self)
    {
        // Both are set before Receive, since a status event during the run reads them.
        owner_ = owner;
        key_ = key;
        result = mail::Receive(run_, options_, report);
        // From the end, so the last message stored supplies the subject and sender; later ones
        // with another fate are passed over.
        for (auto it = report.messages.rbegin(); it != report.messages.rend(); ++it)
            if (it->fate == mail::MessageFate::kStored) {
                const mail::ListedMessage header = HeaderOf(it->path);
                newestSubject = mail::CutForDisplay(mail::GetSubject(header));
                newestFrom = mail::CutForDisplay(mail::GetFrom(header));
                break;
            }
        // The last act of the thread: every result is written by now, and the queued call hands
        // them to the owner's thread.
        QMetaObject::invokeMethod(
            owner.data(), [owner, key, self] { if (owner) owner->Ended(key, self); }, Qt::QueuedConnection);
    }

    void Cancel() { run_.Cancel(); }

    // mail::RunEvents, on the check's thread.
    void Post(mail::RunEvent event) override
    {
        std::visit([this](auto& e) { On(e); }, event);
    }

    // mail::RunQuestions: nothing is ever asked of the person.
    mail::Credential AskCredential(const mail::Account& account, std::string_view, std::string_view) override
    {
        mail::Credential credential = credentials_(account);
        // Lets Report tell a check that had no password to offer from one that failed.
        noCredential = credential.empty();
        return credential;
    }
    std::optional<std::string> AskSaveName(std::string_view) override { return std::nullopt; }
    bool AskYesNo(std::string_view, std::string_view) override { return false; }
    bool OpenFolder(const std::string&) override { return false; }
    mail::LoginMode CurrentLoginMode() override { return run_.Inputs().mode; }

    // Read on the window's thread after the end.
    mail::RunResult result = mail::RunResult::kFailed;
    mail::ReceiveReport report;
    // Empty when the run reported no login outcome, which Report counts as failed.
    std::optional<mail::LoginOutcome> login;
    std::chrono::seconds loginDelay{0};
    bool noCredential = false;
    QString failure;
    std::string newestSubject;
    std::string newestFrom;

private:
    void On(const mail::StatusEvent& e)
    {
        // Copied into locals because the queued call runs later, on another thread, and must not
        // touch this object's members.
        const QString text = ProgressText(display_, FromUtf8(e.text));
        QPointer<AccountChecks> owner = owner_;
        const QString key = key_;
        QMetaObject::invokeMethod(
            owner.data(), [owner, key, text] { if (owner) emit owner->Progress(key, text); }, Qt::QueuedConnection);
    }
    void On(const mail::FailureEvent& e)
    {
        // The first failure is kept; later ones do not replace it.
        if (!failure.isEmpty())
            return;
        failure = FromUtf8(e.text);
        if (!e.reason.empty())
            failure += QLatin1Char(' ') + FromUtf8(e.reason);
    }
    void On(const mail::ApplicationErrorEvent& e)
    {
        if (failure.isEmpty())
            failure = FromUtf8(e.text);
    }
    void On(const mail::NoticeEvent& e) { loginDelay = e.loginDelay; }
    void On(const mail::LoginEvent& e) { login = e.outcome; }
    // Swallows the event types without an overload above. Where both fit equally, the plain
    // overload wins over the template. Keep the const: Post passes a non-const event, so a plain
    // E& would be the better match and swallow every event.
    template <class E>
    void On(const E&)
    {
    }

    Account account_;
    QString display_;
    mail::ReceiveOptions options_;
    CredentialSource credentials_;
    mail::Run run_;
    QPointer<AccountChecks> owner_;
    QString key_;
};

// One account's state between and during checks. `thread` must be joined before Begin assigns a
// new one, as assigning over a joinable std::thread ends the program.
struct AccountChecks::Entry {
    Entry(const Account& a, mail::ScheduleTime now)
        : account(a)
        , schedule(a.server.toStdString(), a.schedule, std::chrono::seconds(a.loginDelaySeconds))
    {
        schedule.Start(now);
    }
    Account account;
    mail::CheckSchedule schedule;
    std::shared_ptr<Check> check; // the run going on, if any
    std::thread thread;           // its thread, joined when it has posted its end
    // Rewritten at each check's end; empty after a good one and after one that had no credential.
    QString lastFailure;
    // Adds up over checks until ClearNew sets it back.
    int newCount = 0;
};

AccountChecks::AccountChecks(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
{
    if (!options_.clock)
        options_.clock = [] { return mail::ScheduleClock::now(); };
    if (!options_.credentials)
        options_.credentials = KeyringPassword;
    if (options_.storeRoot.empty())
        options_.storeRoot = mail::DefaultStoreRoot();
    // With zero or less there is no timer, and due checks start only when Tick is called from
    // elsewhere or by SetAccounts.
    if (options_.tickMs > 0) {
        timer_ = new QTimer(this);
        connect(timer_, &QTimer::timeout, this, &AccountChecks::Tick);
        timer_->start(options_.tickMs);
    }
}

AccountChecks::~AccountChecks()
{
    // All are cancelled before the first is joined, so the runs wind down side by side and not one
    // after another. Joining cannot deadlock on the posted calls: they are queued and the threads
    // do not wait for them.
    for (auto& [key, entry] : entries_)
        if (entry->check)
            entry->check->Cancel();
    for (auto& [key, entry] : entries_)
        if (entry->thread.joinable())
            entry->thread.join();
}

mail::ScheduleTime AccountChecks::Now() const { return options_.clock(); }

// An account whose key is already known keeps its entry, and with it a running check, its schedule
// and its count. A repeated key gets one entry; the loop over UpdateAccount at the end leaves it
// with the settings given last.
void AccountChecks::SetAccounts(const QList<Account>& accounts)
{
    std::map<QString, std::unique_ptr<Entry>> kept;
    for (const Account& account : accounts) {
        const QString key = AccountKey(account);
        if (kept.count(key))
            continue;
        auto found = entries_.find(key);
        if (found == entries_.end()) {
            kept.emplace(key, std::make_unique<Entry>(account, Now()));
            continue;
        }
        kept.emplace(key, std::move(found->second));
        // The moved-from pointer is null, so it has to leave the map before the loop below
        // dereferences what remains.
        entries_.erase(found);
    }
    // What is left was removed: its check is cancelled, its thread waited
    // for (a cancelled run ends at once).
    for (auto& [key, entry] : entries_) {
        if (entry->check)
            entry->check->Cancel();
        if (entry->thread.joinable())
            entry->thread.join();
    }
    entries_ = std::move(kept);
    for (const Account& account : accounts)
        UpdateAccount(account);
    // Starts what is already due without waiting for the timer.
    Tick();
}

// A check under way holds its own copy of the account, so new settings reach the next check only.
void AccountChecks::UpdateAccount(const Account& account)
{
    Entry* entry = Find(AccountKey(account));
    if (entry == nullptr)
        return;
    entry->account = account;
    entry->schedule.SetSettings(account.schedule, Now());
    entry->schedule.SetLoginDelay(std::chrono::seconds(account.loginDelaySeconds));
}

// False for an unknown key and for an account being checked. Otherwise the check begins whether or
// not the schedule says it is due, as in CheckAll.
bool AccountChecks::CheckNow(const QString& key)
{
    Entry* entry = Find(key);
    if (entry == nullptr || entry->check)
        return false;
    Begin(*entry);
    return true;
}

void AccountChecks::CheckAll()
{
    for (auto& [key, entry] : entries_)
        if (!entry->check)
            Begin(*entry);
}

void AccountChecks::Tick()
{
    const mail::ScheduleTime now = Now();
    for (auto& [key, entry] : entries_)
        if (!entry->check && entry->schedule.Due(now))
            Begin(*entry);
}

void AccountChecks::SignedIn(const QString& key)
{
    if (Entry* entry = Find(key))
        entry->schedule.SignedIn(Now());
}

// Callers make sure that no check is running for the entry. `check` is set before the thread
// starts, so the end it posts finds its own check there.
void AccountChecks::Begin(Entry& entry)
{
    entry.schedule.Begin(Now());
    mail::ReceiveOptions options;
    options.storeRoot = options_.storeRoot;
    // Megabytes are decimal: 5 becomes 5,000,000 bytes. The cast comes first so that the product
    // is formed in 64 bits; 5000 gives 5,000,000,000, more than 32 bits hold.
    options.maxMessageBytes = static_cast<std::uint64_t>(entry.account.maxMessageMb) * 1'000'000;
    auto check = std::make_shared<Check>(entry.account, std::move(options), options_.credentials);
    entry.check = check;
    const QString key = AccountKey(entry.account);
    emit Progress(key, ProgressText(entry.account.user + QLatin1Char('@') + entry.account.server, {}));
    entry.thread = std::thread([check, owner = QPointer<AccountChecks>(this), key] { check->Work(owner, key, check); });
}

void AccountChecks::Ended(const QString& key, const std::shared_ptr<Check>& check)
{
    Entry* entry = Find(key);
    // An end can arrive after its account was removed, or removed and added again with a new
    // check; comparing the pointers drops such a late one.
    if (entry == nullptr || entry->check != check)
        return;
    if (entry->thread.joinable())
        entry->thread.join(); // it has posted its end: it is returning
    // Cleared before Report emits anything, so a slot that asks finds the account idle. The
    // caller's pointer keeps the Check alive for the lines below.
    entry->check.reset();
    Report(*entry, *check);
    emit Finished(key, check->result);
}

// What a check's end tells the schedule, the window and the person.
void AccountChecks::Report(Entry& entry, Check& check)
{
    const QString key = AccountKey(entry.account);
    const mail::ScheduleTime now = Now();
    // Zero means that no delay was announced. A new value is capped at a day: 100000 seconds seen
    // against 60 stored becomes 86400. It reaches the schedule before the outcome does.
    if (check.loginDelay.count() > 0 && check.loginDelay.count() != entry.account.loginDelaySeconds) {
        entry.account.loginDelaySeconds = static_cast<int>(std::min<long long>(check.loginDelay.count(), 86400));
        entry.schedule.SetLoginDelay(std::chrono::seconds(entry.account.loginDelaySeconds));
        emit LoginDelaySeen(key, entry.account.loginDelaySeconds);
    }
    const bool refused =
        check.login == mail::LoginOutcome::kRefused || check.login == mail::LoginOutcome::kTokenRefused;
    std::optional<std::string> stopped;
    // The schedule goes by the login, not by the whole run: a check that signed in and then broke
    // off counts as kOk here, yet still leaves a failure text below. A refusal is looked at before
    // a missing credential.
    if (refused)
        stopped = entry.schedule.Finish(mail::CheckOutcome::kRefused, now);
    else if (check.noCredential)
        stopped = entry.schedule.NoCredential(now);
    else
        stopped = entry.schedule.Finish(
            check.login == mail::LoginOutcome::kAccepted ? mail::CheckOutcome::kOk : mail::CheckOutcome::kFailed, now);
    entry.lastFailure.clear();
    // A missing credential sets no failure text. When no failure event came, the report's own
    // error is used.
    if (check.result != mail::RunResult::kDone && !check.noCredential)
        entry.lastFailure = check.failure.isEmpty() ? FromUtf8(check.report.error) : check.failure;
    // One message at most: a stopped schedule takes precedence over the failure, which stays in
    // lastFailure for StatusText.
    if (stopped)
        emit ScheduleStopped(key, FromUtf8(*stopped));
    else if (!entry.lastFailure.isEmpty())
        emit Failed(key, entry.lastFailure);
    // Does not depend on the result, so mail stored before a run broke off is still announced. The
    // count sent is the running one: 2 not yet cleared and 3 stored now give 5.
    const int stored = static_cast<int>(check.report.Count(mail::MessageFate::kStored));
    if (stored > 0) {
        entry.newCount += stored;
        emit Arrived({key, entry.newCount, FromUtf8(check.newestSubject), FromUtf8(check.newestFrom)});
    }
}

bool AccountChecks::Checking(const QString& key) const
{
    const Entry* entry = Find(key);
    return entry != nullptr && entry->check != nullptr;
}

int AccountChecks::ChecksRunning() const
{
    int running = 0;
    for (const auto& [key, entry] : entries_)
        running += entry->check ? 1 : 0;
    return running;
}

const mail::CheckSchedule* AccountChecks::Schedule(const QString& key) const
{
    const Entry* entry = Find(key);
    return entry ? &entry->schedule : nullptr;
}

QString AccountChecks::StatusText(const QString& key) const
{
    const Entry* entry = Find(key);
    if (entry == nullptr)
        return {};
    QString text = FromUtf8(mail::ScheduleStatusText(entry->schedule, Now()));
    if (!entry->lastFailure.isEmpty())
        text += QString::fromUtf8(" / 前回の失敗: ") + entry->lastFailure;
    return text;
}

int AccountChecks::NewCount(const QString& key) const
{
    const Entry* entry = Find(key);
    return entry ? entry->newCount : 0;
}

int AccountChecks::TotalNewCount() const
{
    int total = 0;
    for (const auto& [key, entry] : entries_)
        total += entry->newCount;
    return total;
}

void AccountChecks::ClearNew(const QString& key)
{
    if (Entry* entry = Find(key))
        entry->newCount = 0;
}

// Adds the numbers only when the whole status has the counted form: "受信中 3 / 12" gives "受信中: "
// with the account and " (3/12)". Any other status, the empty one included, leaves the account
// alone.
QString AccountChecks::ProgressText(const QString& account, const QString& status)
{
    static const QRegularExpression kCounted(QString::fromUtf8("^受信中 (\\d+) / (\\d+)$"));
    const QRegularExpressionMatch counted = kCounted.match(status);
    QString text = QString::fromUtf8("受信中: ") + account;
    if (counted.hasMatch())
        text += QStringLiteral(" (%1/%2)").arg(counted.captured(1), counted.captured(2));
    return text;
}

// Null for an unknown key. The entry sits behind a unique_ptr, so the pointer survives SetAccounts
// moving it to a new map and ends when the account is removed.
AccountChecks::Entry* AccountChecks::Find(const QString& key)
{
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : found->second.get();
}

const AccountChecks::Entry* AccountChecks::Find(const QString& key) const
{
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : found->second.get();
}

mail::Account MailAccountOf(const Account& account)
{
    return {account.server.toStdString(), static_cast<std::uint16_t>(account.port), account.user.toStdString()};
}

// The notifier is also the context object, so Qt cuts the connections when it is destroyed and the
// captured reference is not used after that. Failed is not connected: a single failed check raises
// no notification here.
void ConnectNotifications(AccountChecks& checks, Notifier& notifier)
{
    QObject::connect(&checks, &AccountChecks::Arrived, &notifier, [&notifier](const CheckNews& news) {
        notifier.Notify({news.account, news.count, news.newestSubject, news.newestFrom});
    });
    QObject::connect(&checks, &AccountChecks::ScheduleStopped, &notifier,
                     [&notifier](const QString& key, const QString& words) { notifier.Warn(key, words); });
}

} // namespace ui
