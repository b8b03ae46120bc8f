// The redirect listener's bounds, as anything on this machine may connect to
// it: only so many connections at once (one more is closed at once, and the
// genuine redirect still lands once the flood is gone), and each connection
// closed unanswered when silent, too slow in all, or too long.

#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "event_loop.h"
#include "oauth/loopback.h"

namespace {

using oauth::ListenerLimits;
using oauth::RedirectListener;
using oauthtest::RunUntil;

// A listener that takes every redirect and counts them.
struct Listening {
    explicit Listening(ListenerLimits limits) : listener(limits)
    {
        EXPECT_TRUE(listener.Listen([this](const oauth::Redirect&) {
            ++taken;
            return RedirectListener::Verdict{true, QStringLiteral("done")};
        }));
    }
    RedirectListener listener;
    int taken = 0;
};

std::unique_ptr<QTcpSocket> Connect(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket;
}

bool Closed(const QTcpSocket& socket) { return socket.state() == QAbstractSocket::UnconnectedState; }

TEST(RedirectListenerTest, AFloodOfConnectionsIsCappedAndTheRedirectStillLands)
{
    ListenerLimits limits;
    limits.maxConnections = 16;
    limits.idleMs = limits.lifeMs = 60000; // only the cap closes anything here
    Listening l(limits);
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 40; ++i)
        flood.push_back(Connect(l.listener.Port()));
    const auto closed = [&] { return std::count_if(flood.begin(), flood.end(), [](auto& s) { return Closed(*s); }); };
    ASSERT_TRUE(RunUntil([&] { return closed() >= 24; }, 10000)) << closed() << " closed";
    RunUntil([] { return false; }, 200); // room for a wrong extra close to show
    EXPECT_EQ(closed(), 24) << "the first 16 stay open";
    EXPECT_EQ(l.listener.OpenConnections(), 16);
    // Gone once the flood ends, and the redirect is taken.
    flood.clear();
    ASSERT_TRUE(RunUntil([&] { return l.listener.OpenConnections() == 0; }));
    auto browser = Connect(l.listener.Port());
    browser->write("GET /?code=c&state=s HTTP/1.1\r\n\r\n");
    QByteArray page;
    ASSERT_TRUE(RunUntil([&] {
        page += browser->readAll();
        return Closed(*browser);
    }));
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200")) << page.toStdString();
    EXPECT_EQ(l.taken, 1);
}

// A connection that misbehaves, and the bound that ends it.
struct BoundCase {
    const char* name;
    ListenerLimits limits;
    int trickleMs;      // a byte every so often (0: none), never a line's end
    qint64 burstBytes;  // sent at once, no line's end
};

class ListenerBoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ListenerBoundTest, ClosesTheConnectionUnanswered)
{
    const BoundCase& c = GetParam();
    Listening l(c.limits);
    auto socket = Connect(l.listener.Port());
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, socket.get(), [&] { socket->write("A"); });
    if (c.trickleMs > 0)
        trickle.start(c.trickleMs);
    if (c.burstBytes > 0)
        socket->write(QByteArray(c.burstBytes, 'A'));
    QByteArray got;
    ASSERT_TRUE(RunUntil([&] {
        got += socket->readAll();
        return Closed(*socket);
    }, 20000));
    EXPECT_TRUE(got.isEmpty()) << got.toStdString();
    EXPECT_TRUE(RunUntil([&] { return l.listener.OpenConnections() == 0; }));
    EXPECT_EQ(l.taken, 0);
}

ListenerLimits Limits(int idleMs, int lifeMs)
{
    ListenerLimits limits;
    limits.idleMs = idleMs;
    limits.lifeMs = lifeMs;
    return limits;
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ListenerBoundTest,
    ::testing::Values(BoundCase{"SilentPastItsIdleTime", Limits(300, 60000), 0, 0},
                      BoundCase{"TricklingPastItsLife", Limits(60000, 800), 50, 0},
                      BoundCase{"RequestLineTooLong", Limits(60000, 60000), 0, 20000},
                      BoundCase{"HugeBurst", Limits(60000, 60000), 0, 4 * 1024 * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
