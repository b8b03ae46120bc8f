// Background checks against servers that count their logins, with the
// program's clock in the test's hand: LOGIN-DELAY from CAPA spaces the
// logins, a failing server sees the waits double, a refused password stops
// the schedule with one notification (a fake notification service on a
// private bus), and a server that never answers holds up no other account.

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "mail/store.h"
#include "tests/fixtures/keyring_fixture.h"
#include "tests/ui/counting_server.h"
#include "ui/account_checks.h"
#include "ui/notifier.h"

using std::chrono::seconds;
using uitest::CountingServer;

namespace {
constexpr int kWaitMs = 20000;
}

// A notification service that records each summary.
class RecordingNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;
    QStringList bodies;
public slots:
    uint Notify(const QString&, uint replacesId, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        summaries << summary;
        bodies << body;
        return replacesId != 0 ? replacesId : static_cast<uint>(summaries.size());
    }
    void CloseNotification(uint) {}
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

namespace {

class AccountChecksTest : public ::testing::Test {
protected:
    ui::AccountChecks& Make(bool withPassword = true)
    {
        ui::AccountChecks::Options options;
        options.clock = [this] { return now_; };
        options.credentials = [withPassword](const mail::Account&) -> mail::Credential {
            if (!withPassword)
                return {};
            return mail::Credential::Password(base::Secret(std::string("pw")));
        };
        options.storeRoot = store_.path().toStdString();
        options.tickMs = 0; // the test decides when time passes
        checks_ = std::make_unique<ui::AccountChecks>(options);
        return *checks_;
    }
    static ui::Account AccountAt(const CountingServer& server, const QString& user, int minutes = 1)
    {
        ui::Account account;
        account.server = QStringLiteral("127.0.0.1");
        account.port = server.Port();
        account.user = user;
        account.schedule = {true, minutes};
        return account;
    }
    // Waits until no check runs; false when one still ran after the bound.
    bool Settle() { return QTest::qWaitFor([this] { return checks_->ChecksRunning() == 0; }, kWaitMs); }
    void Advance(seconds by)
    {
        now_ += by;
        checks_->Tick();
    }

    QTemporaryDir store_;
    mail::ScheduleTime now_ = mail::ScheduleTime{} + std::chrono::hours(1000);
    std::unique_ptr<ui::AccountChecks> checks_;
};

TEST_F(AccountChecksTest, LoginDelayFromCapaSpacesAOneMinuteSchedule)
{
    CountingServer server(CountingServer::Mode::kAccept, 2, 120);
    ui::AccountChecks& checks = Make();
    QSignalSpy delays(&checks, &ui::AccountChecks::LoginDelaySeen);
    QSignalSpy arrived(&checks, &ui::AccountChecks::Arrived);
    const ui::Account account = AccountAt(server, QStringLiteral("user"));
    checks.SetAccounts({account}); // the check at start-up
    const mail::ScheduleTime start = now_;
    // Ticks every 10 s of the program's clock through the first 10 minutes.
    while (now_ + seconds(10) < start + std::chrono::minutes(10)) {
        ASSERT_TRUE(Settle());
        Advance(seconds(10));
    }
    ASSERT_TRUE(Settle());
    EXPECT_EQ(server.Logins(), 5); // at 0, 2, 4, 6 and 8 minutes
    ASSERT_EQ(delays.count(), 1);
    EXPECT_EQ(delays.front().at(1).toInt(), 120);
    // The first check stored both messages; the later ones found nothing new.
    ASSERT_EQ(arrived.count(), 1);
    const auto news = arrived.front().at(0).value<ui::CheckNews>();
    EXPECT_EQ(news.count, 2);
    EXPECT_EQ(news.newestSubject, QString::fromUtf8("新着 2"));
    EXPECT_EQ(news.newestFrom, QStringLiteral("Ann <ann@example.com>"));
    EXPECT_EQ(checks.NewCount(ui::AccountKey(account)), 2);
}

TEST_F(AccountChecksTest, AFailingServerSeesTheWaitsDoubleUpToAnHour)
{
    CountingServer server(CountingServer::Mode::kBusy);
    ui::AccountChecks& checks = Make();
    QSignalSpy failed(&checks, &ui::AccountChecks::Failed);
    const ui::Account account = AccountAt(server, QStringLiteral("user"));
    const QString key = ui::AccountKey(account);
    checks.SetAccounts({account});
    std::vector<long long> waits;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(Settle());
        const mail::CheckSchedule* schedule = checks.Schedule(key);
        ASSERT_TRUE(schedule->NextDue());
        waits.push_back(std::chrono::duration_cast<seconds>(*schedule->NextDue() - *schedule->LastCheck()).count());
        Advance(std::chrono::duration_cast<seconds>(*schedule->NextDue() - now_));
    }
    ASSERT_TRUE(Settle());
    // The interval (the server's LOGIN-DELAY is unknown: CAPA comes after the login) doubled each time.
    EXPECT_EQ(waits, (std::vector<long long>{120, 240, 480, 960, 1920, 3600, 3600}));
    EXPECT_EQ(server.Logins(), 8);
    EXPECT_EQ(failed.count(), 8);
    EXPECT_EQ(checks.Schedule(key)->State(), mail::ScheduleState::kRetrying);
}

// A private bus with the recording service on one connection and the
// program's notifier on another.
class RefusedTest : public AccountChecksTest {
protected:
    void SetUp() override
    {
        bus_ = std::make_unique<fixtures::SessionBus>(fixtures::SessionBus::Keyring::kNone);
        QDBusConnection service = QDBusConnection::connectToBus(bus_->Address(), QStringLiteral("service"));
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake_,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
        notifier_ = std::make_unique<ui::Notifier>(QDBusConnection::connectToBus(bus_->Address(), QStringLiteral("client")));
    }
    void TearDown() override
    {
        checks_.reset();
        notifier_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        bus_.reset();
    }
    std::unique_ptr<fixtures::SessionBus> bus_;
    RecordingNotifications fake_;
    std::unique_ptr<ui::Notifier> notifier_;
};

TEST_F(RefusedTest, ARefusedPasswordStopsTheScheduleWithOneNotification)
{
    CountingServer server(CountingServer::Mode::kRefuse);
    ui::AccountChecks& checks = Make();
    ui::ConnectNotifications(checks, *notifier_);
    QSignalSpy stopped(&checks, &ui::AccountChecks::ScheduleStopped);
    const ui::Account account = AccountAt(server, QStringLiteral("user"));
    const QString key = ui::AccountKey(account);
    checks.SetAccounts({account});
    ASSERT_TRUE(Settle());
    EXPECT_EQ(checks.Schedule(key)->State(), mail::ScheduleState::kRefused);
    // Time passes: no check is due while stopped; a check the person asks
    // for is refused again and says nothing new.
    Advance(std::chrono::hours(3));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(server.Logins(), 1);
    ASSERT_TRUE(checks.CheckNow(key));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(server.Logins(), 2);
    EXPECT_EQ(stopped.count(), 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return notifier_->Idle() && !fake_.summaries.isEmpty(); }, kWaitMs));
    QTest::qWait(0);
    ASSERT_EQ(fake_.summaries.size(), 1);
    EXPECT_EQ(fake_.summaries.front(), key + QString::fromUtf8(": 自動受信を止めました"));
    EXPECT_TRUE(fake_.bodies.front().contains(QString::fromUtf8("受け付けなかった")));
    EXPECT_EQ(checks.StatusText(key).left(9), QString::fromUtf8("自動確認: 停止中"));
}

TEST_F(AccountChecksTest, NothingStoredToSignInWithSaysSoOnceAndAsksNobody)
{
    CountingServer server(CountingServer::Mode::kAccept, 1);
    ui::AccountChecks& checks = Make(false);
    QSignalSpy stopped(&checks, &ui::AccountChecks::ScheduleStopped);
    const ui::Account account = AccountAt(server, QStringLiteral("user"));
    checks.SetAccounts({account});
    ASSERT_TRUE(Settle());
    Advance(std::chrono::hours(1));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(checks.Schedule(ui::AccountKey(account))->State(), mail::ScheduleState::kNeedsSignIn);
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(server.Logins(), 0);
    // Signing in from the window resumes it.
    checks.SignedIn(ui::AccountKey(account));
    checks.Tick();
    EXPECT_EQ(checks.ChecksRunning(), 1);
    ASSERT_TRUE(Settle());
}

TEST_F(AccountChecksTest, AServerThatNeverAnswersHoldsUpNoOtherAccount)
{
    CountingServer hung(CountingServer::Mode::kSilent);
    std::vector<std::unique_ptr<CountingServer>> servers;
    QList<ui::Account> accounts{AccountAt(hung, QStringLiteral("hung"))};
    for (int i = 0; i < 9; ++i) {
        servers.push_back(std::make_unique<CountingServer>(CountingServer::Mode::kAccept, 3));
        accounts << AccountAt(*servers.back(), QStringLiteral("user%1").arg(i));
    }
    ui::AccountChecks& checks = Make();
    QSignalSpy finished(&checks, &ui::AccountChecks::Finished);
    checks.SetAccounts(accounts);
    EXPECT_EQ(checks.ChecksRunning(), 10);
    // The nine end while the hung one still waits for its greeting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 9; }, kWaitMs));
    EXPECT_TRUE(checks.Checking(ui::AccountKey(accounts.front())));
    for (const auto& server : servers)
        EXPECT_EQ(server->Logins(), 1);
    EXPECT_EQ(checks.TotalNewCount(), 27);
    // Removing the hung account cancels its check at once.
    accounts.removeFirst();
    checks.SetAccounts(accounts);
    EXPECT_EQ(checks.ChecksRunning(), 0);
}

TEST(AccountChecksProgress, SaysWhichAccountAndHowFar)
{
    EXPECT_EQ(ui::AccountChecks::ProgressText(QStringLiteral("u@h"), QString::fromUtf8("受信中 3 / 10")),
              QString::fromUtf8("受信中: u@h (3/10)"));
    EXPECT_EQ(ui::AccountChecks::ProgressText(QStringLiteral("u@h"), QStringLiteral("RETR")),
              QString::fromUtf8("受信中: u@h"));
}

} // namespace

#include "account_checks_test.moc"
