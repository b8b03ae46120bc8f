// Several accounts in the settings file: a round trip keeps every field, the
// window's single-account keys stay the current account, a damaged entry is
// skipped with a note while the others load, and a hostile file stays bounded.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ui/account_list.h"
#include "ui/form_settings.h"

namespace {

using ui::Account;
using ui::AccountList;
using ui::DeletePolicy;

// A throw-away configuration folder for one test.
class AccountListTest : public ::testing::Test {
protected:
    // old_ is declared before dir_, so the earlier value is read first, and the temporary folder
    // already exists when the body points the variable at it. From here on ui::FormSettingsPath()
    // is expected to lie under that folder.
    AccountListTest()
        : old_(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
    }
    // Runs before dir_ is destroyed, so the variable stops naming the folder before the folder
    // goes. A variable that was unset comes back set but empty.
    ~AccountListTest() override { qputenv("XDG_CONFIG_HOME", old_); }

    // Puts raw text where the loader looks, for contents SaveAccounts would not write. A failed
    // ASSERT_ leaves only this helper: the failure is recorded, but the calling test carries on.
    // The QFile closes on return, which flushes the text before the test loads it.
    void WriteSettings(const QByteArray& text)
    {
        const QString path = ui::FormSettingsPath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    }

private:
    QByteArray old_;
    QTemporaryDir dir_;
};

// The values are chosen to differ from what a missing key would give (25 MB, never delete, port
// 110 for mode 0), so a field lost on the way to the file or back shows up in a comparison.
Account Full(const char* server, int mode)
{
    Account a;
    // Not ASCII, so the round trip also covers the encoding of the file.
    a.name = QString::fromUtf8("仕事用");
    a.server = QString::fromLatin1(server);
    a.port = 1995;
    a.user = QStringLiteral("someone@example.jp");
    a.loginMode = mode;
    a.maxMessageMb = 100;
    a.deletePolicy = DeletePolicy::kAfterDays;
    a.deleteAfterDays = 30;
    a.schedule = {true, 20};
    a.loginDelaySeconds = 300;
    return a;
}

TEST_F(AccountListTest, RoundTripKeepsEveryField)
{
    // Sets only server, port and user. Standing between two full accounts, it would show a
    // neighbour's values leaking into fields that were left at their defaults.
    Account plain;
    plain.server = QStringLiteral("pop.example.test");
    plain.port = 110;
    plain.user = QStringLiteral("u");
    Account deleting = Full("pop.other.test", 2);
    // The 30 days and the 20 minutes stay set although this policy and the switched-off schedule
    // do not use them; the round trip must keep them all the same.
    deleting.deletePolicy = DeletePolicy::kWhenDeletedHere;
    deleting.schedule.enabled = false;
    const AccountList saved{{Full("pop.gmail.com", 1), plain, deleting}, 1, {}};
    ASSERT_TRUE(ui::SaveAccounts(saved));
    const AccountList loaded = ui::LoadAccounts();
    // Checked first because a skipped entry leaves its reason in the notes, which are printed on
    // failure.
    EXPECT_TRUE(loaded.notes.isEmpty()) << loaded.notes.join(u'\n').toStdString();
    EXPECT_EQ(loaded.accounts, saved.accounts);
    EXPECT_EQ(loaded.current, 1);
}

TEST_F(AccountListTest, TheWindowsFieldsAreTheCurrentAccount)
{
    ASSERT_TRUE(ui::SaveAccounts({{Full("pop.one.test", 1), Full("pop.two.test", 2)}, 1, {}}));
    // Index 1 is current, so the second account is expected. FormSettings holds the port as text,
    // and its protocol is the account's loginMode.
    const ui::FormSettings fields = ui::LoadFormSettings({});
    EXPECT_EQ(fields.server, QStringLiteral("pop.two.test"));
    EXPECT_EQ(fields.port, QStringLiteral("1995"));
    EXPECT_EQ(fields.user, QStringLiteral("someone@example.jp"));
    EXPECT_EQ(fields.protocol, 2);

    // The window changes its fields and saves them the way it always did.
    ui::SaveFormSettings({QStringLiteral("pop.changed.test"), QStringLiteral("995"), QStringLiteral("me"), 1});
    const AccountList loaded = ui::LoadAccounts();
    ASSERT_EQ(loaded.accounts.size(), 2);
    EXPECT_EQ(loaded.accounts[1].server, QStringLiteral("pop.changed.test"));
    EXPECT_EQ(loaded.accounts[1].port, 995);
    EXPECT_EQ(loaded.accounts[1].user, QStringLiteral("me"));
    EXPECT_EQ(loaded.accounts[1].loginMode, 1);
    // FormSettings carries just server, port, user and protocol. Saving it has to merge these into
    // the stored entry, not replace the entry, or the schedule would be lost.
    EXPECT_EQ(loaded.accounts[1].schedule, (mail::ScheduleSettings{true, 20})) << "the rest of it stays";
    EXPECT_EQ(loaded.accounts[0], Full("pop.one.test", 1));
}

TEST_F(AccountListTest, WithoutAListTheWindowsFieldsAreTheOneAccount)
{
    // Must come before the first save, while the folder still has no settings file.
    EXPECT_TRUE(ui::LoadAccounts().accounts.isEmpty()) << "no file, no account";
    ui::SaveFormSettings({QStringLiteral("pop.gmail.com"), QStringLiteral("995"), QStringLiteral("me"), 1});
    const AccountList loaded = ui::LoadAccounts();
    ASSERT_EQ(loaded.accounts.size(), 1);
    const Account& a = loaded.accounts[0];
    EXPECT_EQ(a.server, QStringLiteral("pop.gmail.com"));
    EXPECT_EQ(a.port, 995);
    EXPECT_EQ(a.user, QStringLiteral("me"));
    EXPECT_EQ(a.loginMode, 1);
    // From here on the fields have no counterpart in the window's four, so the account's defaults
    // are expected.
    EXPECT_EQ(a.maxMessageMb, 25);
    EXPECT_EQ(a.deletePolicy, DeletePolicy::kNever);
    EXPECT_EQ(a.schedule, mail::ScheduleSettings{});
    EXPECT_EQ(loaded.current, 0);
}

TEST_F(AccountListTest, MissingOptionalKeysTakeTheirDefaults)
{
    // The INI layout of a QSettings array: a size, then keys prefixed with an index that counts
    // from 1. Entry 1 in the file is therefore accounts[0] after loading.
    WriteSettings("[Accounts]\nsize=1\n1\\Server=pop.example.test\n");
    const AccountList loaded = ui::LoadAccounts();
    ASSERT_EQ(loaded.accounts.size(), 1);
    Account expected;
    expected.server = QStringLiteral("pop.example.test");
    expected.port = 110; // mode 0 is the plain connection
    EXPECT_EQ(loaded.accounts[0], expected);
    // With no name set, the display name falls back to user@server; the empty user leaves nothing
    // before the @. The key adds the port.
    EXPECT_EQ(ui::DisplayName(expected), QStringLiteral("@pop.example.test"));
    EXPECT_EQ(ui::AccountKey(expected), QStringLiteral("@pop.example.test:110"));
}

// One kind of damage. The name becomes the suffix of the test's name, so it must be unique and use
// only letters, digits and underscores.
struct DamageRow {
    const char* name;
    const char* entry; // the keys of entry 2, each line starting "2\"
    const char* note;  // part of its note
};

// Inherits the fixture too, so each row runs in its own throw-away configuration folder.
class DamagedEntryTest : public AccountListTest, public ::testing::WithParamInterface<DamageRow> {};

TEST_P(DamagedEntryTest, IsSkippedWithANoteAndTheOthersLoad)
{
    // The damaged entry sits between two good ones, so the loader has to carry on past it. The
    // row's text needs no final line break, since the following part starts with one.
    const QByteArray text = QByteArray("[Accounts]\nsize=3\ncurrent=2\n1\\Server=pop.one.test\n1\\Port=995\n")
                            + GetParam().entry + "\n3\\Server=pop.three.test\n3\\CheckEnabled=true\n";
    WriteSettings(text);
    const AccountList loaded = ui::LoadAccounts();
    ASSERT_EQ(loaded.accounts.size(), 2);
    EXPECT_EQ(loaded.accounts[0].server, QStringLiteral("pop.one.test"));
    EXPECT_EQ(loaded.accounts[1].server, QStringLiteral("pop.three.test"));
    EXPECT_TRUE(loaded.accounts[1].schedule.enabled);
    // The stored index counts from 0: current=2 means the third entry, pop.three.test. With entry
    // 2 skipped that account moves to index 1, and current has to move with it.
    EXPECT_EQ(loaded.current, 1) << "the stored current entry, after the skipped one";
    ASSERT_EQ(loaded.notes.size(), 1);
    // The note uses the number in the file, counted from 1, not the index in the loaded list.
    EXPECT_TRUE(loaded.notes[0].contains(QStringLiteral("アカウント 2"))) << loaded.notes[0].toStdString();
    EXPECT_TRUE(loaded.notes[0].contains(QString::fromUtf8(GetParam().note))) << loaded.notes[0].toStdString();
}

// From PortZero on each row has a usable server, so the bad key alone causes the skip. Several
// values sit just outside a limit: port 0, or 1441 minutes where a day has 1440. 99999999999 does
// not fit in 32 bits, so it must not wrap into an accepted size. QSettings reads an unquoted comma
// as a list separator, hence HostAsAList, and turns \t inside quotes into a tab.
INSTANTIATE_TEST_SUITE_P(
    Accounts, DamagedEntryTest,
    ::testing::Values(
        DamageRow{"MissingHost", "2\\Port=995\n2\\UserID=u", "サーバー名 がありません"},
        DamageRow{"BlankHost", "2\\Server=\"   \"", "サーバー名"},
        DamageRow{"HostWithAControlCharacter", "2\\Server=\"pop\\texample\"", "サーバー名"},
        DamageRow{"HostAsAList", "2\\Server=a, b", "サーバー名"},
        DamageRow{"HostTooLong",
                  "2\\Server=hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
                  "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
                  "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh",
                  "サーバー名"},
        DamageRow{"PortZero", "2\\Server=pop.two.test\n2\\Port=0", "ポート番号"},
        DamageRow{"PortTooLarge", "2\\Server=pop.two.test\n2\\Port=70000", "ポート番号"},
        DamageRow{"PortNotANumber", "2\\Server=pop.two.test\n2\\Port=pop3", "ポート番号"},
        DamageRow{"UnknownLoginMode", "2\\Server=pop.two.test\n2\\LoginMode=3", "ログイン方式"},
        DamageRow{"SizeRuleZero", "2\\Server=pop.two.test\n2\\MaxMessageMB=0", "サイズの上限"},
        DamageRow{"SizeRuleAbsurd", "2\\Server=pop.two.test\n2\\MaxMessageMB=99999999999", "サイズの上限"},
        DamageRow{"DaysNegative", "2\\Server=pop.two.test\n2\\DeleteAfterDays=-1", "削除までの日数"},
        DamageRow{"UnknownDeletePolicy", "2\\Server=pop.two.test\n2\\DeletePolicy=sometimes", "削除の方針"},
        DamageRow{"IntervalZero", "2\\Server=pop.two.test\n2\\CheckMinutes=0", "確認の間隔"},
        DamageRow{"IntervalOverADay", "2\\Server=pop.two.test\n2\\CheckMinutes=1441", "確認の間隔"},
        DamageRow{"SwitchNotABoolean", "2\\Server=pop.two.test\n2\\CheckEnabled=yes", "自動確認"},
        DamageRow{"LoginDelayAbsurd", "2\\Server=pop.two.test\n2\\LoginDelay=99999999", "LOGIN-DELAY"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only entry 1 exists. The entries from 2 up to kMaxAccounts give kMaxAccounts - 1 notes, and one
// more covers the rest of the two thousand million, which makes kMaxAccounts in all.
TEST_F(AccountListTest, AnAbsurdCountIsBounded)
{
    WriteSettings("[Accounts]\nsize=2000000000\n1\\Server=pop.one.test\n");
    const AccountList loaded = ui::LoadAccounts();
    ASSERT_EQ(loaded.accounts.size(), 1);
    EXPECT_EQ(loaded.notes.size(), ui::kMaxAccounts) << "one per empty entry read, then one for the rest";
}

TEST_F(AccountListTest, AnOversizedFileIsNotRead)
{
    // The entry itself is valid, so an empty result can only come from the size. The filler alone
    // is 1 MiB, and the other lines push the file past that.
    WriteSettings("[Accounts]\nsize=1\n1\\Server=pop.one.test\n" + QByteArray(1024 * 1024, '#') + "\n");
    EXPECT_TRUE(ui::LoadAccounts().accounts.isEmpty());
    // Saving must report failure too while such a file is in place.
    EXPECT_FALSE(ui::SaveAccounts({{Full("pop.one.test", 1)}, 0, {}}));
}

} // namespace
