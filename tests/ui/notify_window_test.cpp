// New mail in the real window's background checks, seen on the desktop: a
// fake notification service on a private session bus (started by the test
// before the window first reaches the bus) records what the window sends.
// すべて受信 with two accounts holding new mail sends one notification per
// account; more mail in one replaces that account's notification; a click
// on it brings the window up at that account. Without a notification
// service the checks go on as before, with no box and no wait.

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "form_fixture.h"
#include "tests/fixtures/keyring_fixture.h"
#include "tests/ui/counting_server.h"
#include "tests/ui/fake_notifications.h"
#include "ui/account_list.h"
#include "ui/application.h"
#include "ui/notifier.h"

namespace {

using fixtures::SessionBus;
using uitest::CountingServer;
using uitest::WaitUntil;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kServiceConnection = QStringLiteral("notify-window-fake-service");
constexpr int kWaitMs = 20000;

ui::Account At(const CountingServer& server, const QString& user)
{
    ui::Account account;
    account.server = QStringLiteral("127.0.0.1");
    account.port = server.Port();
    account.user = user;
    return account;
}

// CountingServer::Message(n) as the notification shows it, decoded.
QString BodyOf(int newest)
{
    return QString::fromUtf8("件名: 新着 %1\n差出人: Ann <ann@example.com>").arg(newest);
}

// The window reaches the session bus through Qt's one connection per
// process, made the first time it is used: one private bus for the whole
// run, made before any window. The service is there only while `fake_` is.
class NotifyWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = new SessionBus(SessionBus::Keyring::kNone); }
    static void TearDownTestSuite()
    {
        QDBusConnection::disconnectFromBus(kServiceConnection);
        delete bus_;
        bus_ = nullptr;
    }

    NotifyWindow()
    {
        ui::AccountChecks::Options options;
        options.credentials = [](const mail::Account&) {
            return mail::Credential::Password(base::Secret(std::string("pw")));
        };
        TForm1::SetCheckOptionsForTest(options);
    }
    ~NotifyWindow() override
    {
        form_.reset();
        if (fake_) {
            ServiceBus().unregisterService(kService);
            ServiceBus().unregisterObject(kPath);
        }
    }

    static QDBusConnection ServiceBus() { return QDBusConnection::connectToBus(bus_->Address(), kServiceConnection); }

    // The fake service on the bus, on a connection of its own.
    void StartService()
    {
        fake_ = std::make_unique<FakeNotifications>();
        QDBusConnection service = ServiceBus();
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerObject(kPath, fake_.get(), QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(kService));
    }
    void Save(const QList<ui::Account>& accounts)
    {
        ui::AccountList list;
        list.accounts = accounts;
        list.current = 0;
        ASSERT_TRUE(ui::SaveAccounts(list));
    }
    TForm1& Open()
    {
        form_ = std::make_unique<TForm1>();
        form_->show();
        return *form_;
    }
    template <class W>
    W& Get(const char* name)
    {
        W* found = form_->findChild<W*>(QString::fromLatin1(name));
        if (found == nullptr)
            throw std::runtime_error(std::string("no child named ") + name);
        return *found;
    }
    ui::Notifier& TheNotifier() { return *form_->findChild<ui::Notifier*>(); }
    // すべて受信, then until every check has ended and every call to the
    // service has been answered.
    void ReceiveAll(int expectedNotifies)
    {
        const int logins = Logins();
        Get<QPushButton>("Button_ReceiveAll").click();
        ASSERT_TRUE(WaitUntil(
            [&] {
                return form_->Checks().ChecksRunning() == 0 && Logins() == logins + 2 && TheNotifier().Idle()
                       && (!fake_ || fake_->calls.size() >= expectedNotifies);
            },
            kWaitMs));
    }
    int Logins() const { return ann_.Logins() + bob_.Logins(); }
    int Rows() { return Get<QTreeView>("ListView1").model()->rowCount(); }
    // The service says the person clicked notification `id`.
    void Click(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
        signal.setArguments({id, QStringLiteral("default")});
        ASSERT_TRUE(ServiceBus().send(signal));
    }

    static SessionBus* bus_;
    CountingServer ann_{CountingServer::Mode::kAccept, 2};
    CountingServer bob_{CountingServer::Mode::kAccept, 1};
    std::unique_ptr<FakeNotifications> fake_;
    std::unique_ptr<TForm1> form_;
};

SessionBus* NotifyWindow::bus_ = nullptr;

TEST_F(NotifyWindow, OnePerAccountReplacedOnMoreMailAndAClickShowsThatAccount)
{
    StartService();
    const ui::Account ann = At(ann_, QStringLiteral("ann"));
    const ui::Account bob = At(bob_, QStringLiteral("bob"));
    Save({ann, bob});
    Open();
    ReceiveAll(2);
    ASSERT_EQ(fake_->calls.size(), 2);
    struct Expected {
        const ui::Account& account;
        int count;
    };
    for (const Expected& e : {Expected{ann, 2}, Expected{bob, 1}}) {
        const QString key = ui::AccountKey(e.account);
        const auto call = std::find_if(fake_->calls.begin(), fake_->calls.end(),
                                       [&](const NotifyCall& c) { return c.summary.startsWith(key + u':'); });
        ASSERT_NE(call, fake_->calls.end()) << key.toStdString();
        EXPECT_EQ(call->replacesId, 0u);
        EXPECT_EQ(call->hints.value(QStringLiteral("category")).toString(), QStringLiteral("email.arrived"));
        EXPECT_EQ(call->hints.value(QStringLiteral("desktop-entry")).toString(),
                  QString::fromUtf8(ui::kApplicationId));
        EXPECT_EQ(call->summary, QString::fromUtf8("%1: 新着メール %2 通").arg(key).arg(e.count));
        EXPECT_EQ(call->body, BodyOf(e.count)) << "the newest message's decoded Subject and From";
        EXPECT_TRUE(call->actions.contains(QStringLiteral("default")));
    }
    EXPECT_NE(fake_->calls[0].id, fake_->calls[1].id);
    const uint bobId = TheNotifier().NotificationId(ui::AccountKey(bob));
    ASSERT_NE(bobId, 0u);

    // Two more arrive for bob: his notification is replaced, ann's is left.
    bob_.SetMessages(3);
    ReceiveAll(3);
    ASSERT_EQ(fake_->calls.size(), 3) << "no new mail for ann, no notification";
    const NotifyCall& again = fake_->calls[2];
    EXPECT_EQ(again.replacesId, bobId);
    EXPECT_EQ(again.id, bobId);
    EXPECT_EQ(again.summary, QString::fromUtf8("%1: 新着メール 3 通").arg(ui::AccountKey(bob)));
    EXPECT_EQ(again.body, BodyOf(3));

    // The window is out of sight at ann's account; the person clicks bob's.
    ASSERT_EQ(Get<QComboBox>("ComboBox_Account").currentIndex(), 0);
    form_->showMinimized();
    Click(bobId);
    auto& combo = Get<QComboBox>("ComboBox_Account");
    ASSERT_TRUE(WaitUntil([&] { return combo.currentIndex() == 1; }, kWaitMs));
    EXPECT_EQ(combo.currentData().toString(), ui::AccountKey(bob));
    EXPECT_EQ(Get<QLineEdit>("LabeledEdit_UserID").text(), QStringLiteral("bob"));
    EXPECT_TRUE(form_->isVisible());
    EXPECT_FALSE(form_->isMinimized());
    EXPECT_TRUE(WaitUntil([&] { return Rows() == 3; }, kWaitMs)) << Rows(); // bob's stored messages
    EXPECT_EQ(form_->Checks().TotalNewCount(), 2) << "bob's are seen now, ann's are not";
}

TEST_F(NotifyWindow, WithoutANotificationServiceTheChecksGoOnQuietly)
{
    Save({At(ann_, QStringLiteral("ann")), At(bob_, QStringLiteral("bob"))});
    TForm1& form = Open();
    ReceiveAll(0);
    EXPECT_EQ(TheNotifier().NotificationId(ui::AccountKey(At(bob_, QStringLiteral("bob")))), 0u);
    EXPECT_EQ(form.findChild<QMessageBox*>(), nullptr);
    // The window still answers: a second round goes the same way.
    bob_.SetMessages(2);
    ReceiveAll(0);
    EXPECT_EQ(form.Checks().TotalNewCount(), 4);
    EXPECT_EQ(form.findChild<QMessageBox*>(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
