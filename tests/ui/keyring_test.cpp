// The keyring against a real Secret Service: gnome-keyring-daemon on a private
// session bus, started for this test binary. Driven through the window's
// session methods (PromptPassword, LoginFinished) as a mail run calls them:
// storing after an accepted login, reuse without a prompt, deletion after a
// refused one, and which account a stored password belongs to.

#include <QCheckBox>
#include <QEventLoop>
#include <QStatusBar>
#include <QTimer>
#include <memory>
#include <optional>
#include <qt6keychain/keychain.h>

#include "form_fixture.h"
#include "keyring_peek.h"
#include "modal_helpers.h"
#include "tests/fixtures/keyring_fixture.h"
#include "ui/password_dlg.h"

namespace {

using mail::LoginOutcome;

// One keyring for the whole binary. ctest runs each test in a process of its
// own; run by hand, the tests share it and keep apart by their accounts.
class KeyringEnvironment : public ::testing::Environment {
public:
    void SetUp() override { bus_ = std::make_unique<fixtures::SessionBus>(fixtures::SessionBus::Keyring::kGnomeKeyring); }
    void TearDown() override { bus_.reset(); }

private:
    std::unique_ptr<fixtures::SessionBus> bus_;
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

using uitest::StoredUnder;
using uitest::StoreUnder;

// What the prompt showed and how it was answered.
struct PromptSeen {
    bool shown = false;
    bool boxEnabled = false;
    bool boxChecked = true;
};

class KeyringTest : public uitest::FormTest {
protected:
    // An account of this test's own, so that tests sharing the keyring never
    // see each other's passwords.
    static mail::Account Account(std::uint16_t port = 995, const char* user = "taro")
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string host;
        for (char c : test)
            host += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
        return {host + ".example", port, user};
    }
    static QString Key(const mail::Account& a)
    {
        return QString::fromStdString(a.user + "@" + a.host + ":" + std::to_string(a.port));
    }

    // Answers the next prompt with `typed`, ticking the keyring box if asked.
    void AnswerPrompt(PromptSeen& seen, const QString& typed, bool tick)
    {
        uitest::AnswerNextModal<TPasswordDlg>([&seen, typed, tick](TPasswordDlg& prompt) {
            auto* box = prompt.findChild<QCheckBox*>("CheckBox_SaveToKeyring");
            seen.shown = true;
            seen.boxEnabled = box->isEnabled();
            seen.boxChecked = box->isChecked();
            if (tick)
                box->click();
            prompt.setTextValue(typed);
            prompt.accept();
        });
    }

    std::string Prompt(const mail::Account& account)
    {
        return form().PromptPassword(account, "パスワード", "通信にSSLは用いません").str();
    }
};

// ---- a typed password ------------------------------------------------------------

struct TypedRow {
    const char* name;
    bool tick;
    LoginOutcome outcome;
    bool stored;
};

const TypedRow kTypedRows[] = {
    {"TickedAndAcceptedIsStored", true, LoginOutcome::kAccepted, true},
    {"TickedButRefusedIsNotStored", true, LoginOutcome::kRefused, false},
    {"TickedButUnansweredIsNotStored", true, LoginOutcome::kFailed, false},
    {"NotTickedIsNotStored", false, LoginOutcome::kAccepted, false},
};

class TypedPasswordTest : public KeyringTest, public ::testing::WithParamInterface<TypedRow> {};

TEST_P(TypedPasswordTest, StoredOnlyWhenTickedAndAccepted)
{
    const TypedRow& row = GetParam();
    const mail::Account account = Account();
    const QString typed = QString::fromUtf8("秘密 pass-1");
    PromptSeen seen;
    AnswerPrompt(seen, typed, row.tick);
    EXPECT_EQ(Prompt(account), typed.toStdString());
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(seen.boxEnabled) << "a keyring is running";
    EXPECT_FALSE(seen.boxChecked) << "off until the user ticks it";
    EXPECT_EQ(StoredUnder(Key(account)), std::optional<QString>()) << "nothing is stored before the server's answer";
    form().LoginFinished(account, row.outcome);
    EXPECT_EQ(StoredUnder(Key(account)), row.stored ? std::optional(typed) : std::optional<QString>());
}

INSTANTIATE_TEST_SUITE_P(Keyring, TypedPasswordTest, ::testing::ValuesIn(kTypedRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyringTest, ARunThatEndsBeforeTheLoginAnswerStoresNothing)
{
    const mail::Account account = Account();
    form().SetMailRunsForTest({[&](mail::SessionUi& ui, mail::TViewItems&, mail::RunControl& run) {
                                   ui.PromptPassword(account, "パスワード", "prompt");
                                   run.SetResult(mail::kResultAbort); // e.g. the connection failed
                                   return false;
                               },
                               nullptr, nullptr, nullptr});
    PromptSeen seen;
    AnswerPrompt(seen, QStringLiteral("never-stored"), true);
    uitest::ModalRecorder boxes(&dlg());
    form().Button_UpdateClick();
    ASSERT_TRUE(seen.shown);
    // An answer that arrives after the run cannot store the old password.
    form().LoginFinished(account, LoginOutcome::kAccepted);
    EXPECT_EQ(StoredUnder(Key(account)), std::optional<QString>());
}

// ---- a stored password ---------------------------------------------------------------

TEST_F(KeyringTest, StoredPasswordIsGivenWithoutAPromptAndTheStatusStays)
{
    const mail::Account account = Account();
    StoreUnder(Key(account), QString::fromUtf8("保存済み-pass"));
    form().ShowStatus("Password");
    uitest::ModalRecorder dialogs;
    EXPECT_EQ(Prompt(account), "保存済み-pass");
    EXPECT_EQ(dialogs.seen(), QStringList{});
    EXPECT_EQ(Get<QStatusBar>("StatusBar1").currentMessage(), "Password");
}

struct StoredRow {
    const char* name;
    LoginOutcome outcome;
    bool kept;
};

const StoredRow kStoredRows[] = {
    {"RefusedIsDeletedAndAskedForNextTime", LoginOutcome::kRefused, false},
    {"UnansweredIsKept", LoginOutcome::kFailed, true},
    {"AcceptedIsKept", LoginOutcome::kAccepted, true},
};

class StoredPasswordTest : public KeyringTest, public ::testing::WithParamInterface<StoredRow> {};

TEST_P(StoredPasswordTest, ServersAnswerDecidesWhetherItStays)
{
    const mail::Account account = Account();
    StoreUnder(Key(account), QStringLiteral("old-pass"));
    {
        uitest::ModalRecorder dialogs;
        EXPECT_EQ(Prompt(account), "old-pass");
        EXPECT_EQ(dialogs.seen(), QStringList{});
    }
    form().LoginFinished(account, GetParam().outcome);
    EXPECT_EQ(StoredUnder(Key(account)), GetParam().kept ? std::optional<QString>("old-pass") : std::optional<QString>());

    // The next run: the kept password again, or the prompt.
    PromptSeen seen;
    if (!GetParam().kept)
        AnswerPrompt(seen, QStringLiteral("new-pass"), false);
    EXPECT_EQ(Prompt(account), GetParam().kept ? "old-pass" : "new-pass");
    EXPECT_EQ(seen.shown, !GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Keyring, StoredPasswordTest, ::testing::ValuesIn(kStoredRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyringTest, AStoredPasswordBelongsToItsServerPortAndUser)
{
    const mail::Account stored = Account(995, "taro");
    StoreUnder(Key(stored), QStringLiteral("taros-pass"));
    mail::Account otherHost = stored;
    otherHost.host = "other." + stored.host;
    const mail::Account others[] = {Account(110, "taro"), Account(995, "hanako"), otherHost};
    for (const mail::Account& other : others) {
        SCOPED_TRACE(Key(other).toStdString());
        PromptSeen seen;
        AnswerPrompt(seen, QStringLiteral("typed"), false);
        EXPECT_EQ(Prompt(other), "typed");
        EXPECT_TRUE(seen.shown);
    }
    // Refusing another account's password leaves this one alone.
    form().LoginFinished(Account(110, "taro"), LoginOutcome::kRefused);
    EXPECT_EQ(StoredUnder(Key(stored)), std::optional<QString>("taros-pass"));
}

TEST_F(KeyringTest, StoringAgainReplacesTheOldPassword)
{
    const mail::Account account = Account();
    StoreUnder(Key(account), QStringLiteral("old-pass"));
    EXPECT_EQ(Prompt(account), "old-pass");
    form().LoginFinished(account, LoginOutcome::kRefused);
    PromptSeen seen;
    AnswerPrompt(seen, QStringLiteral("new-pass"), true);
    EXPECT_EQ(Prompt(account), "new-pass");
    form().LoginFinished(account, LoginOutcome::kAccepted);
    EXPECT_EQ(StoredUnder(Key(account)), std::optional<QString>("new-pass"));
}

} // namespace
