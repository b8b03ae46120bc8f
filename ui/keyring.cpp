#include "ui/keyring.h"

#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <optional>
#include <qt6keychain/keychain.h>

#include "mail/login.h"
#include "ui/secret_text.h"
#include "ui/utf8.h"

namespace ui::keyring {

namespace {

const QString kService = QStringLiteral("quorvane");

// Long enough for a keyring on a busy desktop, short enough that a missing or
// hung one only delays the prompt.
constexpr int kWaitMs = 3000;

// Set once a call went unanswered: QtKeychain runs one job at a time, so
// every later job would queue behind the hung one.
bool g_unresponsive = false;

// Gives `job` its key and keeps it away from QtKeychain's plain-file fallback.
template <class J>
J* NewJob(const QString& key)
{
    auto* job = new J(kService);
    job->setKey(key);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    return job;
}

// Starts `job` and waits for its end, at most kWaitMs; gives the job's error
// code, or nothing when the time ran out. The job deletes itself once it has
// ended, so it is not touched after this returns.
std::optional<QKeychain::Error> RunJob(QKeychain::Job* job)
{
    if (g_unresponsive) {
        job->deleteLater();
        return std::nullopt;
    }
    QEventLoop loop;
    std::optional<QKeychain::Error> error;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        error = done->error();
        loop.quit();
    });
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    job->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    g_unresponsive = !error.has_value();
    return error;
}

Lookup LookupOf(std::optional<QKeychain::Error> error, const base::Secret& password)
{
    if (error == QKeychain::NoError)
        return password.empty() ? Lookup::kMissing : Lookup::kFound;
    return error == QKeychain::EntryNotFound ? Lookup::kMissing : Lookup::kUnavailable;
}

} // namespace

QString KeyFor(const mail::Account& account)
{
    return FromUtf8(mail::AccountKeyText(account));
}

QString TokenKeyFor(const mail::Account& account, const QString& origin)
{
    return QStringLiteral("oauth2:") + KeyFor(account) + QLatin1Char(' ') + origin;
}

Stored Read(const QString& key)
{
    auto* job = NewJob<QKeychain::ReadPasswordJob>(key);
    // Shared with the handler, which may also run after a time-out: the job's
    // copy of the password is wiped whenever it arrives.
    auto found = std::make_shared<base::Secret>();
    QObject::connect(job, &QKeychain::Job::finished, job, [job, found] {
        const QByteArray bytes = job->binaryData();
        found->Append({bytes.constData(), static_cast<std::size_t>(bytes.size())});
        WipeSharedBytes(bytes);
    });
    const Lookup lookup = LookupOf(RunJob(job), *found);
    if (lookup != Lookup::kFound)
        return {lookup, {}};
    return {lookup, std::move(*found)};
}

bool Store(const QString& key, const base::Secret& password)
{
    if (password.empty())
        return false;
    auto* job = NewJob<QKeychain::WritePasswordJob>(key);
    QString text = SecretToQString(password);
    // QtKeychain takes its own UTF-8 copy here and frees it unwiped after the
    // write: the one copy the program cannot reach.
    job->setTextData(text);
    WipeString(text);
    return RunJob(job) == QKeychain::NoError;
}

bool Remove(const QString& key)
{
    return RunJob(NewJob<QKeychain::DeletePasswordJob>(key)) == QKeychain::NoError;
}

} // namespace ui::keyring
