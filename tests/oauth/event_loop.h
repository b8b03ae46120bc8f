#pragma once
// Waiting in the sign-in tests: the event loop runs until a condition holds
// or a bound passes, never longer.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace oauthtest {

// Runs events until `done()` or `ms` pass; gives done().
inline bool RunUntil(const std::function<bool()>& done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

} // namespace oauthtest
