#pragma once
// The keyring as another program sees it, straight through QtKeychain: what
// the window stored, and entries put there beforehand. Every job is bounded.

#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>

#include <optional>

namespace uitest {

// Runs a QtKeychain job to its end, waiting at most 10 s, and gives its error code.
inline QKeychain::Error FinishJob(QKeychain::Job* job)
{
    QEventLoop loop;
    QKeychain::Error error = QKeychain::OtherError;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        error = done->error();
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    return error;
}

// The password stored under `key` for the program, if any.
inline std::optional<QString> StoredUnder(const QString& key)
{
    auto* job = new QKeychain::ReadPasswordJob(QStringLiteral("quorvane"));
    job->setKey(key);
    std::optional<QString> found;
    QObject::connect(job, &QKeychain::Job::finished, [&found](QKeychain::Job* done) {
        if (done->error() == QKeychain::NoError)
            found = static_cast<QKeychain::ReadPasswordJob*>(done)->textData();
    });
    FinishJob(job);
    return found;
}

inline void StoreUnder(const QString& key, const QString& password)
{
    auto* job = new QKeychain::WritePasswordJob(QStringLiteral("quorvane"));
    job->setKey(key);
    job->setTextData(password);
    ASSERT_EQ(FinishJob(job), QKeychain::NoError);
}

} // namespace uitest
