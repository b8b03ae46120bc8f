#include "ui/keyring.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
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
std::atomic<bool> g_unresponsive{false}; // read by background checks on their own threads too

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

using Answer = std::function<void(std::optional<QKeychain::Error>)>;

// Starts `job` and gives `done` its error code once it has ended, or nothing
// when kWaitMs ran out first (or there is no job to run). The job deletes
// itself once it has ended, so it is not touched after that. `done` is
// dropped once `context` (when given) is gone.
void RunJob(QKeychain::Job* job, QObject* context, Answer done)
{
    const QPointer<QObject> guard(context);
    auto pending = std::make_shared<Answer>([guard, guarded = context != nullptr, done = std::move(done)](
                                                std::optional<QKeychain::Error> error) {
        if (done && (!guarded || guard))
            done(error);
    });
    // Whichever comes first answers, from the event loop (QtKeychain may end
    // a job inside start()); the other finds nothing left to do.
    auto answer = [pending](std::optional<QKeychain::Error> error) {
        if (!*pending)
            return false;
        QMetaObject::invokeMethod(QCoreApplication::instance(),
                                  [call = std::exchange(*pending, Answer()), error] { call(error); },
                                  Qt::QueuedConnection);
        return true;
    };
    if (job == nullptr || g_unresponsive) {
        if (job != nullptr)
            job->deleteLater();
        answer(std::nullopt);
        return;
    }
    QObject::connect(job, &QKeychain::Job::finished, job, [answer](QKeychain::Job* ended) { answer(ended->error()); });
    // Tied to the job: one that has ended and gone takes the timer with it.
    QTimer::singleShot(kWaitMs, job, [answer] {
        if (answer(std::nullopt))
            g_unresponsive = true;
    });
    job->start();
}

// A store's or removal's answer: true when the keyring confirmed it.
Answer Confirmed(std::function<void(bool)> done)
{
    return [done = std::move(done)](std::optional<QKeychain::Error> error) {
        if (done)
            done(error == QKeychain::NoError);
    };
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

void Read(const QString& key, QObject* context, std::function<void(Stored)> done)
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
    RunJob(job, context, [found, done = std::move(done)](std::optional<QKeychain::Error> error) {
        const Lookup lookup = LookupOf(error, *found);
        if (lookup != Lookup::kFound)
            return done({lookup, {}});
        done({lookup, std::move(*found)});
    });
}

void Store(const QString& key, const base::Secret& password, QObject* context, std::function<void(bool)> done)
{
    if (password.empty())
        return RunJob(nullptr, context, Confirmed(std::move(done)));
    auto* job = NewJob<QKeychain::WritePasswordJob>(key);
    QString text = SecretToQString(password);
    // QtKeychain takes its own UTF-8 copy here and frees it unwiped after the
    // write: the one copy the program cannot reach.
    job->setTextData(text);
    WipeString(text);
    RunJob(job, context, Confirmed(std::move(done)));
}

void Remove(const QString& key, QObject* context, std::function<void(bool)> done)
{
    RunJob(NewJob<QKeychain::DeletePasswordJob>(key), context, Confirmed(std::move(done)));
}

Stored ReadAndWait(const QString& key)
{
    QEventLoop loop;
    std::optional<Stored> answer;
    Read(key, &loop, [&](Stored stored) {
        answer.emplace(std::move(stored));
        loop.quit();
    });
    // Read answers within its bound, never before it returns.
    if (!answer)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return std::move(*answer);
}

} // namespace ui::keyring
