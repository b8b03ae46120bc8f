// Desktop notifications against a notification service on a private session
// bus: a fake org.freedesktop.Notifications registered by this process on its
// own connection records every call. One notification per account with the
// hints, replaced (same id) when more mail arrives, a click reported with the
// account, a closed one forgotten; without a service or a bus, nothing breaks
// and every call ends.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "tests/fixtures/keyring_fixture.h"
#include "tests/ui/fake_notifications.h"
#include "ui/application.h"
#include "ui/notifier.h"

namespace {

using fixtures::SessionBus;
using ui::ArrivalNotice;
using ui::Notifier;

// Exercises the notifier over real D-Bus traffic. A test hands it notices, waits until it has no
// call outstanding, and then reads what the fake service recorded; in the other direction it emits
// the service's signals and waits for the notifier to react. Both ends live in this process and
// depend on its event loop, so nothing arrives unless the test waits. The fixture gives each test
// its own bus and connection names, and the tests at the end do without the service or without a
// bus.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// An upper limit for a single wait; the waits return as soon as their condition holds.
constexpr int kWaitMs = 10000;

// A private bus, the fake service on one connection and the notifier on
// another, as two programs would be.
class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus_ = std::make_unique<SessionBus>(SessionBus::Keyring::kNone);
        // Qt keeps connections by name and returns the existing one when a name is used again. A
        // new number for each test keeps it from getting a connection to an earlier test's bus.
        static int serial = 0;
        ++serial;
        serviceName_ = QStringLiteral("fake-notifications-%1").arg(serial);
        clientName_ = QStringLiteral("notifier-client-%1").arg(serial);
        QDBusConnection service = ServiceBus();
        ASSERT_TRUE(service.isConnected());
        // The object is exported before the service name is claimed, so whoever sees the name can
        // already call it.
        ASSERT_TRUE(service.registerObject(kPath, &fake_, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(kService));
    }
    // Takes things down in reverse: the notifier goes while its connection still works, then the
    // service, then both connections, and the bus they talk to last.
    void TearDown() override
    {
        notifier_.reset();
        ServiceBus().unregisterService(kService);
        ServiceBus().unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(serviceName_);
        QDBusConnection::disconnectFromBus(clientName_);
        bus_.reset();
    }

    // Opens the connection on the first call; later calls get the same one back by its name, so
    // signals sent through it come from the service's owner.
    QDBusConnection ServiceBus() { return QDBusConnection::connectToBus(bus_->Address(), serviceName_); }

    // A notifier on its own connection, once it knows the capabilities
    // (or at once, while it is still asking).
    Notifier& MakeNotifier(bool waitForCapabilities = true)
    {
        // The capabilities are requested without blocking, so skipping the wait gives a test a
        // notifier that does not have the answer yet.
        notifier_ = std::make_unique<Notifier>(QDBusConnection::connectToBus(bus_->Address(), clientName_));
        if (waitForCapabilities)
            WaitIdle();
        return *notifier_;
    }

    // qWaitFor() runs the event loop while it polls, which is what lets the fake service answer
    // and the replies come in.
    void WaitIdle() { EXPECT_TRUE(QTest::qWaitFor([this] { return notifier_->Idle(); }, kWaitMs)); }

    // Sends a signal on the notification path and interface. The connection in "from" decides
    // which sender the bus reports, and that is what separates the real service from an impostor
    // in the tests below.
    void Emit(const QString& name, const QVariantList& arguments, QDBusConnection from)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, name);
        signal.setArguments(arguments);
        ASSERT_TRUE(from.send(signal));
    }

    std::unique_ptr<SessionBus> bus_;
    QString serviceName_;
    QString clientName_;
    FakeNotifications fake_;
    std::unique_ptr<Notifier> notifier_;
};

ArrivalNotice Arrival(const char* account, int count, const char* subject = "会議の件",
                      const char* from = "山田 <yamada@example.jp>")
{
    return {QString::fromUtf8(account), count, QString::fromUtf8(subject), QString::fromUtf8(from)};
}

TEST_F(NotifierTest, OnePerAccountWithTheHintsAndTheDefaultAction)
{
    Notifier& notifier = MakeNotifier();
    notifier.Notify(Arrival("work", 3));
    notifier.Notify(Arrival("home", 1, "Hello", "Ann <ann@example.com>"));
    WaitIdle();
    ASSERT_EQ(fake_.calls.size(), 2);
    for (const NotifyCall& call : fake_.calls) {
        // Zero asks for a new notification; any other value names the one to replace.
        EXPECT_EQ(call.replacesId, 0u);
        EXPECT_EQ(call.icon, QString::fromUtf8(ui::kApplicationId));
        EXPECT_EQ(call.hints.value(QStringLiteral("category")).toString(), QStringLiteral("email.arrived"));
        EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QString::fromUtf8(ui::kApplicationId));
        // Urgency 1 is the normal level, between low and critical.
        EXPECT_EQ(call.hints.value(QStringLiteral("urgency")).toInt(), 1);
        // Actions are a flat list of key and label pairs, so two entries are one action. The key
        // "default" is the one invoked by clicking the notification itself.
        ASSERT_EQ(call.actions.size(), 2);
        EXPECT_EQ(call.actions[0], QStringLiteral("default"));
        EXPECT_FALSE(call.actions[1].isEmpty());
    }
    EXPECT_EQ(fake_.calls[0].summary, QString::fromUtf8("work: 新着メール 3 通"));
    EXPECT_EQ(fake_.calls[0].body, QString::fromUtf8("件名: 会議の件\n差出人: 山田 <yamada@example.jp>"));
    EXPECT_EQ(fake_.calls[1].summary, QString::fromUtf8("home: 新着メール 1 通"));
    EXPECT_NE(notifier.NotificationId(QStringLiteral("work")), notifier.NotificationId(QStringLiteral("home")));
    EXPECT_EQ(notifier.NotificationId(QStringLiteral("work")), fake_.calls[0].id);
}

TEST_F(NotifierTest, MoreMailReplacesTheAccountsNotification)
{
    Notifier& notifier = MakeNotifier();
    notifier.Notify(Arrival("work", 1));
    // Waiting here lets the first id arrive, so the second notice can name it straight away.
    WaitIdle();
    notifier.Notify(Arrival("work", 4, "Second"));
    WaitIdle();
    ASSERT_EQ(fake_.calls.size(), 2);
    EXPECT_EQ(fake_.calls[1].replacesId, fake_.calls[0].id);
    EXPECT_TRUE(fake_.calls[1].summary.contains(QStringLiteral("4")));
    EXPECT_EQ(notifier.NotificationId(QStringLiteral("work")), fake_.calls[0].id);
}

TEST_F(NotifierTest, NoticesGivenBeforeTheAnswerDoNotStack)
{
    Notifier& notifier = MakeNotifier();
    // No wait between the notices: the first goes out and its id is still unknown when the other
    // two come. They are held back, the third takes the place of the second, and one further call
    // replaces the first notification.
    for (int count = 1; count <= 3; ++count)
        notifier.Notify(Arrival("work", count));
    WaitIdle();
    ASSERT_EQ(fake_.calls.size(), 2) << "the second notice is superseded by the third";
    EXPECT_EQ(fake_.calls[1].replacesId, fake_.calls[0].id);
    EXPECT_TRUE(fake_.calls[1].summary.contains(QStringLiteral("3 通")));
}

TEST_F(NotifierTest, AClickRaisesTheSignalWithTheAccount)
{
    Notifier& notifier = MakeNotifier();
    notifier.Notify(Arrival("work", 1));
    notifier.Notify(Arrival("home", 1));
    WaitIdle();
    // The spy has to be connected before the signals are sent, or an early one would be missed.
    QSignalSpy activated(&notifier, &Notifier::Activated);
    const uint home = notifier.NotificationId(QStringLiteral("home"));
    // Signals that are not ours, or not a click, first; then the click.
    Emit(QStringLiteral("ActionInvoked"), {home, QStringLiteral("other")}, ServiceBus());
    // An id that is not the one held for either account.
    Emit(QStringLiteral("ActionInvoked"), {home + 1000, QStringLiteral("default")}, ServiceBus());
    Emit(QStringLiteral("ActionInvoked"), {home, QStringLiteral("default")}, ServiceBus());
    ASSERT_TRUE(QTest::qWaitFor([&] { return activated.count() > 0; }, kWaitMs));
    // The three signals came over one connection and arrive in order. Once the real click has been
    // counted, the two before it have been handled as well, so a count of 1 proves they were
    // ignored.
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), QStringLiteral("home"));
}

TEST_F(NotifierTest, AClickSentByAnotherProgramIsIgnored)
{
    Notifier& notifier = MakeNotifier();
    notifier.Notify(Arrival("work", 1));
    WaitIdle();
    QSignalSpy activated(&notifier, &Notifier::Activated);
    const uint work = notifier.NotificationId(QStringLiteral("work"));
    const QString otherName = QStringLiteral("notifier-other-%1").arg(serviceName_);
    {
        // A connection of its own gets its own unique name on the bus, so the same signal with the
        // right id comes from a different sender.
        QDBusConnection other = QDBusConnection::connectToBus(bus_->Address(), otherName);
        Emit(QStringLiteral("ActionInvoked"), {work, QStringLiteral("default")}, other);
        // The bus handles one sender's messages in order: once it has
        // answered this, the signal above is on its way to the notifier,
        // ahead of the service's own below.
        ASSERT_TRUE(other.interface()->registeredServiceNames().isValid());
    }
    // Done outside the block because a connection stays open as long as a QDBusConnection object
    // still refers to it.
    QDBusConnection::disconnectFromBus(otherName);
    Emit(QStringLiteral("ActionInvoked"), {work, QStringLiteral("default")}, ServiceBus());
    ASSERT_TRUE(QTest::qWaitFor([&] { return activated.count() > 0; }, kWaitMs));
    EXPECT_EQ(activated.count(), 1) << "only the service's own click counts";
}

TEST_F(NotifierTest, AClosedNotificationIsForgotten)
{
    Notifier& notifier = MakeNotifier();
    notifier.Notify(Arrival("work", 1));
    WaitIdle();
    const uint work = notifier.NotificationId(QStringLiteral("work"));
    ASSERT_NE(work, 0u);
    // The reason must be unsigned: the signal's signature is two unsigned integers, and a plain 2
    // would be sent as a signed one.
    Emit(QStringLiteral("NotificationClosed"), {work, 2u}, ServiceBus());
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.NotificationId(QStringLiteral("work")) == 0; }, kWaitMs));
    notifier.Notify(Arrival("work", 2));
    WaitIdle();
    ASSERT_EQ(fake_.calls.size(), 2);
    // With the old id forgotten, the next notice starts a new notification instead of replacing
    // one that is gone.
    EXPECT_EQ(fake_.calls[1].replacesId, 0u);
}

TEST_F(NotifierTest, WithdrawClosesIt)
{
    Notifier& notifier = MakeNotifier();
    notifier.Notify(Arrival("work", 1));
    // The id is not known at this point, so the close request can only follow once the service has
    // answered; the check below expects exactly that id.
    notifier.Withdraw(QStringLiteral("work")); // before the answer
    WaitIdle();
    EXPECT_EQ(fake_.closed, QList<uint>{fake_.calls.at(0).id});
    EXPECT_EQ(notifier.NotificationId(QStringLiteral("work")), 0u);
}

// One case: what the server supports, when the notice is given, and the body it must receive.
struct MarkupRow {
    const char* name;
    bool serverReadsMarkup;
    bool beforeCapabilities; // notified before the server said what it reads
    const char* body;
};

class NotifierMarkupTest : public NotifierTest, public ::testing::WithParamInterface<MarkupRow> {};

TEST_P(NotifierMarkupTest, TextsAreEscapedOnlyForAServerThatReadsMarkup)
{
    // Must come before MakeNotifier, because the notifier may ask for the capabilities as soon as
    // it exists.
    if (GetParam().serverReadsMarkup)
        fake_.capabilities.append(QStringLiteral("body-markup"));
    Notifier& notifier = MakeNotifier(!GetParam().beforeCapabilities);
    notifier.Notify(Arrival("work", 1, "<img src=\"/etc/x\"> & more", "a<b>"));
    WaitIdle();
    // One call even when the notice was given early: it is not sent unescaped first and corrected
    // afterwards.
    ASSERT_EQ(fake_.calls.size(), 1);
    EXPECT_EQ(fake_.calls[0].body, QString::fromUtf8(GetParam().body));
}

// The two early cases expect the same bodies as the two that wait, so timing must not change the
// escaping. Double quotes are escaped along with angle brackets and ampersands.
INSTANTIATE_TEST_SUITE_P(
    Notifier, NotifierMarkupTest,
    ::testing::Values(
        MarkupRow{"Markup", true, false, "件名: &lt;img src=&quot;/etc/x&quot;&gt; &amp; more\n差出人: a&lt;b&gt;"},
        MarkupRow{"PlainText", false, false, "件名: <img src=\"/etc/x\"> & more\n差出人: a<b>"},
        MarkupRow{"MarkupAtOnce", true, true, "件名: &lt;img src=&quot;/etc/x&quot;&gt; &amp; more\n差出人: a&lt;b&gt;"},
        MarkupRow{"PlainTextAtOnce", false, true, "件名: <img src=\"/etc/x\"> & more\n差出人: a<b>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotifierTexts, HostileTextIsOneBoundedLine)
{
    const QString endless = QString(5000, QChar(u'あ'));
    // Control characters and line breaks become spaces, and a run of them becomes one: "a\r\nb"
    // gives "a b", and the escape character before "[31m" leaves a space while the printable rest
    // stays.
    ArrivalNotice notice{QStringLiteral("work"), 2, QStringLiteral("a\r\nb\x1b[31m\tc ") + endless,
                         QStringLiteral("x\ny")};
    const QString body = Notifier::Body(notice, false);
    const QStringList lines = body.split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("件名: a b [31m c あ")));
    // The limit covers the whole line, with its label and the closing ellipsis.
    EXPECT_LE(lines[0].size(), 220);
    EXPECT_TRUE(lines[0].endsWith(QChar(0x2026)));
    EXPECT_EQ(lines[1], QString::fromUtf8("差出人: x y"));
    // A missing subject gets a placeholder, while a missing sender leaves just its label.
    EXPECT_EQ(Notifier::Body({QStringLiteral("w"), 1, {}, {}}, false), QString::fromUtf8("件名: （件名なし）\n差出人: "));
}

struct NoServiceRow {
    const char* name;
    bool bus; // a private bus without the service; otherwise no bus at all
};

class NoServiceTest : public ::testing::TestWithParam<NoServiceRow> {};

TEST_P(NoServiceTest, GoesOnQuietlyAndEveryCallEnds)
{
    std::unique_ptr<SessionBus> bus;
    const QString name = QStringLiteral("notifier-no-service-%1").arg(QString::fromUtf8(GetParam().name));
    // The bus is created inside the condition but held by the outer pointer, so it outlives the
    // notifier. The other case uses a socket path that does not exist, and the connection fails
    // from the start.
    const QString address = GetParam().bus ? (bus = std::make_unique<SessionBus>(SessionBus::Keyring::kNone))->Address()
                                           : QStringLiteral("unix:path=/nonexistent/quorvane-test-no-bus");
    {
        Notifier notifier(QDBusConnection::connectToBus(address, name));
        QSignalSpy activated(&notifier, &Notifier::Activated);
        notifier.Notify(Arrival("work", 1));
        // Given while the first notice may still be pending, so the failure has to clear the
        // waiting notice too, or Idle() would not become true.
        notifier.Notify(Arrival("work", 2));
        notifier.Withdraw(QStringLiteral("home"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return notifier.Idle(); }, kWaitMs));
        EXPECT_EQ(notifier.NotificationId(QStringLiteral("work")), 0u);
        EXPECT_EQ(activated.count(), 0);
    }
    // Comes after the block so that the notifier has already let go of the connection.
    QDBusConnection::disconnectFromBus(name);
}

INSTANTIATE_TEST_SUITE_P(Notifier, NoServiceTest,
                         ::testing::Values(NoServiceRow{"BusWithoutService", true}, NoServiceRow{"NoBus", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

