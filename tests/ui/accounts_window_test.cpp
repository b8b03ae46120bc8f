// Several accounts in the real window, from what the person does: the
// remembered accounts come back in a new window (a damaged entry skipped
// with a note in the status bar), choosing one fills the fields and shows
// its stored messages, typing a new one adds it when a command runs,
// removing one asks whether to keep its store, and ten accounts checked at
// start-up (one server never answering) leave the window answering input.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <memory>
#include <vector>

#include "form_fixture.h"
#include "mail/store.h"
#include "tests/ui/counting_server.h"
#include "tests/ui/responsiveness_probe.h"
#include "ui/account_list.h"
#include "ui/form_settings.h"

namespace {

using uitest::CountingServer;
using uitest::WaitUntil;

constexpr int kWaitMs = 20000;

ui::Account At(const CountingServer& server, const QString& user, bool scheduled)
{
    ui::Account account;
    account.server = QStringLiteral("127.0.0.1");
    account.port = server.Port();
    account.user = user;
    account.schedule = {scheduled, 30};
    return account;
}

class AccountsWindow : public ::testing::Test {
protected:
    AccountsWindow()
    {
        ui::AccountChecks::Options options;
        options.credentials = [](const mail::Account&) {
            return mail::Credential::Password(base::Secret(std::string("pw")));
        };
        TForm1::SetCheckOptionsForTest(options);
    }
    ~AccountsWindow() override { form_.reset(); }

    void Save(const QList<ui::Account>& accounts, int current = 0)
    {
        ui::AccountList list;
        list.accounts = accounts;
        list.current = current;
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
    // The person picks item `index` of the account chooser with the keyboard.
    void Choose(int index)
    {
        auto& combo = Get<QComboBox>("ComboBox_Account");
        while (combo.currentIndex() < index)
            QTest::keyClick(&combo, Qt::Key_Down);
        while (combo.currentIndex() > index)
            QTest::keyClick(&combo, Qt::Key_Up);
    }
    int Rows() { return Get<QTreeView>("ListView1").model()->rowCount(); }
    QString Status() { return Get<QStatusBar>("StatusBar1").currentMessage(); }

    std::unique_ptr<TForm1> form_;
};

TEST_F(AccountsWindow, OneAccountWithoutAScheduleLooksAsBefore)
{
    TForm1& form = Open();
    EXPECT_FALSE(Get<QComboBox>("ComboBox_Account").isVisible());
    EXPECT_FALSE(Get<QCheckBox>("CheckBox_Schedule").isChecked());
    EXPECT_EQ(Get<QSpinBox>("SpinBox_ScheduleMinutes").value(), 15);
    EXPECT_EQ(Get<QSpinBox>("SpinBox_ScheduleMinutes").minimum(), 1);
    EXPECT_EQ(Get<QSpinBox>("SpinBox_ScheduleMinutes").maximum(), 1440);
    EXPECT_EQ(Get<QLabel>("Label_Schedule").text(), QString());
    EXPECT_EQ(form.Checks().ChecksRunning(), 0);
}

TEST_F(AccountsWindow, SeveralAccountsSurviveARestartAndADamagedEntryIsSkippedWithANote)
{
    CountingServer one(CountingServer::Mode::kAccept), two(CountingServer::Mode::kAccept);
    Save({At(one, QStringLiteral("ann"), false), At(two, QStringLiteral("bob"), false)});
    Open();
    ASSERT_TRUE(Get<QComboBox>("ComboBox_Account").isVisible());
    EXPECT_EQ(Get<QComboBox>("ComboBox_Account").count(), 2);
    Choose(1);
    EXPECT_EQ(Get<QLineEdit>("LabeledEdit_UserID").text(), QStringLiteral("bob"));
    EXPECT_EQ(Get<QLineEdit>("LabeledEdit_Port").text(), QString::number(two.Port()));
    // The person switches the second account's schedule on, at 45 minutes.
    Get<QSpinBox>("SpinBox_ScheduleMinutes").setValue(45);
    Get<QCheckBox>("CheckBox_Schedule").click();
    form_.reset();

    // A damaged third entry is added to the file behind the program's back.
    QFile file(ui::FormSettingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    text.replace("size=2", "size=3");
    text.replace("[Accounts]\n", "[Accounts]\n3\\Server=\"pop\\texample\"\n");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();

    Open();
    EXPECT_EQ(Get<QComboBox>("ComboBox_Account").count(), 2);
    EXPECT_TRUE(Get<QLabel>("Label_AccountNotes").text().contains(QString::fromUtf8("アカウント 3")));
    EXPECT_EQ(Get<QLineEdit>("LabeledEdit_UserID").text(), QStringLiteral("bob"));
    EXPECT_TRUE(Get<QCheckBox>("CheckBox_Schedule").isChecked());
    EXPECT_EQ(Get<QSpinBox>("SpinBox_ScheduleMinutes").value(), 45);
    Choose(0);
    EXPECT_FALSE(Get<QCheckBox>("CheckBox_Schedule").isChecked());
    EXPECT_EQ(Get<QSpinBox>("SpinBox_ScheduleMinutes").value(), 30);
}

TEST_F(AccountsWindow, TypingANewAccountAddsItWhenACommandRuns)
{
    CountingServer one(CountingServer::Mode::kAccept, 2), two(CountingServer::Mode::kAccept, 1);
    Save({At(one, QStringLiteral("ann"), false)});
    TForm1& form = Open();
    EXPECT_FALSE(Get<QComboBox>("ComboBox_Account").isVisible());
    Get<QLineEdit>("LabeledEdit_Port").setText(QString::number(two.Port()));
    Get<QLineEdit>("LabeledEdit_UserID").setText(QStringLiteral("bob"));
    Get<QPushButton>("Button_ReceiveAll").click();
    EXPECT_EQ(form.Accounts().accounts.size(), 2);
    EXPECT_TRUE(Get<QComboBox>("ComboBox_Account").isVisible());
    ASSERT_TRUE(WaitUntil([&] { return form.Checks().ChecksRunning() == 0; }, kWaitMs));
    EXPECT_EQ(one.Logins(), 1);
    EXPECT_EQ(two.Logins(), 1);
    // Each account has its own store: choosing one shows what it holds.
    Choose(0);
    EXPECT_TRUE(WaitUntil([&] { return Rows() == 2; }, kWaitMs)) << Rows(); // listed off the window\'s thread
    Choose(1);
    EXPECT_TRUE(WaitUntil([&] { return Rows() == 1; }, kWaitMs)) << Rows(); // listed off the window\'s thread
    EXPECT_EQ(Get<QLineEdit>("LabeledEdit_UserID").text(), QStringLiteral("bob"));
}

TEST_F(AccountsWindow, RemovingAnAccountAsksWhetherToKeepItsStore)
{
    CountingServer one(CountingServer::Mode::kAccept, 1), two(CountingServer::Mode::kAccept, 1);
    Save({At(one, QStringLiteral("ann"), false), At(two, QStringLiteral("bob"), false)});
    TForm1& form = Open();
    Get<QPushButton>("Button_ReceiveAll").click();
    ASSERT_TRUE(WaitUntil([&] { return form.Checks().ChecksRunning() == 0 && two.Logins() == 1; }, kWaitMs));
    const auto store = [&](const ui::Account& a) {
        return form.Checks().StoreRoot() / mail::StoreFolderName(ui::MailAccountOf(a));
    };
    const std::filesystem::path annStore = store(form.Accounts().accounts[0]);
    const std::filesystem::path bobStore = store(form.Accounts().accounts[1]);
    ASSERT_TRUE(std::filesystem::exists(bobStore));
    Choose(1);
    Get<QToolButton>("Button_RemoveAccount").click();
    ASSERT_TRUE(uitest::OnModal<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::No)->click(); },
                                             [](QMessageBox& box) {
                                                 return box.objectName() == QStringLiteral("RemoveAccountQuestion");
                                             }));
    ASSERT_TRUE(WaitUntil([&] { return form.Accounts().accounts.size() == 1; }));
    EXPECT_FALSE(std::filesystem::exists(bobStore));
    EXPECT_TRUE(std::filesystem::exists(annStore));
    EXPECT_FALSE(Get<QComboBox>("ComboBox_Account").isVisible());
    EXPECT_EQ(Get<QLineEdit>("LabeledEdit_UserID").text(), QStringLiteral("ann"));
}

TEST_F(AccountsWindow, TenAccountsOneNeverAnsweringLeaveTheWindowAnswering)
{
    CountingServer hung(CountingServer::Mode::kSilent);
    std::vector<std::unique_ptr<CountingServer>> servers;
    QList<ui::Account> accounts{At(hung, QStringLiteral("hung"), true)};
    for (int i = 0; i < 9; ++i) {
        servers.push_back(std::make_unique<CountingServer>(CountingServer::Mode::kAccept, 3));
        accounts << At(*servers.back(), QStringLiteral("user%1").arg(i), true);
    }
    Save(accounts, 1);
    TForm1& form = Open(); // checks every account at start-up
    // Measured once the window is on the screen: drawing it first is not checking.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    uitest::ResponsivenessProbe probe(&form);
    // The checks began at start-up, perhaps before anything here could count
    // their ends: what is waited for is that only the silent one still runs.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return form.Checks().ChecksRunning() == 1
                && std::all_of(servers.begin(), servers.end(), [](const auto& s) { return s->Logins() >= 1; });
        },
        kWaitMs));
    EXPECT_TRUE(form.Checks().Checking(ui::AccountKey(accounts.front())));
    for (const auto& server : servers)
        EXPECT_EQ(server->Logins(), 1);
    // The schedule's line speaks of the shown account.
    EXPECT_TRUE(Get<QLabel>("Label_Schedule").text().contains(QString::fromUtf8("次回の確認")))
        << Get<QLabel>("Label_Schedule").text().toStdString();
    // Meanwhile the person typed into the window and chose accounts.
    QTest::keyClicks(&Get<QLineEdit>("LabeledEdit_Port"), "1");
    Choose(2);
    EXPECT_TRUE(WaitUntil([&] { return Rows() == 3; }, kWaitMs)) << Rows(); // listed off the window\'s thread
    probe.Stop();
    EXPECT_GT(probe.Handled(), 0);
    EXPECT_LT(probe.WorstMs(), 100) << "the window left an event waiting this long (ms)";
}

} // namespace
