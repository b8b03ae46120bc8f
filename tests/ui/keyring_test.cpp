// The keyring against a real Secret Service: gnome-keyring-daemon on a private
// session bus, started for this test binary. Driven as a person drives it:
// Update List against a scripted server, the prompt answered, the server's
// answer to the login: storing after an accepted login, reuse without a
// prompt, deletion after a refused one, and which account a stored password
// belongs to.

#include <QCheckBox>
#include <QPushButton>
#include <memory>
#include <optional>
#include <qt6keychain/keychain.h>

#include "form_fixture.h"
#include "keyring_peek.h"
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

// The server's answer to the APOP line, and what it means for the login.
struct LoginAnswer {
    const char* line;
    LoginOutcome outcome;
};
const LoginAnswer kAccepted{"+OK maildrop ready", LoginOutcome::kAccepted};
const LoginAnswer kRefused{"-ERR [AUTH] wrong password", LoginOutcome::kRefused};
const LoginAnswer kUnanswered{"-ERR [SYS/TEMP] try later", LoginOutcome::kFailed};

// After a refused login the run says QUIT, and the server answers it.
testsupport::Script& Quit(testsupport::Script& s) { return s.C("QUIT").S("+OK bye").Close(); }

// One connection of an Update List with the right password: the login and,
// when accepted, an empty mailbox; otherwise the QUIT that follows.
testsupport::Script Session(const LoginAnswer& answer)
{
    testsupport::Script s;
    s.S(uitest::kGreeting).C(uitest::kApopLine).S(answer.line);
    if (answer.outcome == LoginOutcome::kAccepted)
        return std::move(s.Append(uitest::ListingAfterLogin({})));
    return std::move(Quit(s));
}

class KeyringTest : public uitest::FormTest {
protected:
    // The account the form's fields point at.
    mail::Account Account() const { return {"127.0.0.1", Server().Port(), uitest::kUser}; }
    static QString Key(const mail::Account& a)
    {
        return QString::fromStdString(a.user + "@" + a.host + ":" + std::to_string(a.port));
    }
    testsupport::ScriptedServer& Server() const { return const_cast<KeyringTest*>(this)->FormTest::Server(); }

    // Clicks Update List and, when `prompted`, waits for the prompt and
    // answers it with the right password, ticking the keyring box if asked.
    void Click() { Get<QPushButton>("Button_Update").click(); }
    void AnswerPrompt(PromptSeen& seen, bool tick)
    {
        uitest::OnModal<TPasswordDlg>([&](TPasswordDlg& prompt) {
            auto* box = prompt.findChild<QCheckBox*>("CheckBox_SaveToKeyring");
            seen.shown = true;
            seen.boxEnabled = box->isEnabled();
            seen.boxChecked = box->isChecked();
            if (tick)
                box->click();
            prompt.setTextValue(QString::fromLatin1(uitest::kPassword));
            prompt.accept();
        });
    }
    // Waits for the run's end, closing the `boxes` boxes it shows (a
    // refused login says why, then "Abortされました").
    void EndRun(int boxes)
    {
        for (int i = 0; i < boxes; ++i)
            EXPECT_FALSE(uitest::CloseNextBox().text.isEmpty());
        ASSERT_TRUE(WaitForCommandEnd());
    }
    static int BoxesOf(const LoginAnswer& answer) { return answer.outcome == LoginOutcome::kAccepted ? 0 : 2; }
};

// ---- a typed password ------------------------------------------------------------

struct TypedRow {
    const char* name;
    bool tick;
    LoginAnswer answer;
    bool stored;
};

const TypedRow kTypedRows[] = {
    {"TickedAndAcceptedIsStored", true, kAccepted, true},
    {"TickedButRefusedIsNotStored", true, kRefused, false},
    {"TickedButUnansweredIsNotStored", true, kUnanswered, false},
    {"NotTickedIsNotStored", false, kAccepted, false},
};

class TypedPasswordTest : public KeyringTest, public ::testing::WithParamInterface<TypedRow> {};

TEST_P(TypedPasswordTest, StoredOnlyWhenTickedAndAccepted)
{
    const TypedRow& row = GetParam();
    Serve(Session(row.answer));
    Click();
    PromptSeen seen;
    AnswerPrompt(seen, row.tick);
    EXPECT_TRUE(seen.boxEnabled) << "a keyring is running";
    EXPECT_FALSE(seen.boxChecked) << "off until the user ticks it";
    EndRun(BoxesOf(row.answer));
    Server().ExpectComplete();
    EXPECT_EQ(StoredUnder(Key(Account())),
              row.stored ? std::optional(QString::fromLatin1(uitest::kPassword)) : std::optional<QString>());
}

INSTANTIATE_TEST_SUITE_P(Keyring, TypedPasswordTest, ::testing::ValuesIn(kTypedRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The connection ends before the server has answered the login: the typed
// password is not stored, and a later run asks again.
TEST_F(KeyringTest, ARunThatEndsBeforeTheLoginAnswerStoresNothing)
{
    testsupport::Script script;
    script.S(uitest::kGreeting).C(uitest::kApopLine).Close();
    Serve(std::move(script.Append(Session(kAccepted))));
    Click();
    PromptSeen seen;
    AnswerPrompt(seen, true);
    EndRun(2);
    EXPECT_EQ(StoredUnder(Key(Account())), std::optional<QString>());
    Click();
    PromptSeen again;
    AnswerPrompt(again, false);
    EndRun(0);
    Server().ExpectComplete();
    EXPECT_EQ(StoredUnder(Key(Account())), std::optional<QString>());
}

// ---- a stored password ---------------------------------------------------------------

struct StoredRow {
    const char* name;
    LoginAnswer answer;
    bool kept;
};

const StoredRow kStoredRows[] = {
    {"RefusedIsDeletedAndAskedForNextTime", kRefused, false},
    {"UnansweredIsKept", kUnanswered, true},
    {"AcceptedIsKept", kAccepted, true},
};

class StoredPasswordTest : public KeyringTest, public ::testing::WithParamInterface<StoredRow> {};

// The stored password is sent without a prompt (a prompt would hold the run
// and the script); the server's answer decides whether it stays, and the
// next run on the same port sends it again or asks.
TEST_P(StoredPasswordTest, ServersAnswerDecidesWhetherItStays)
{
    Serve(std::move(Session(GetParam().answer).Append(Session(kAccepted))));
    StoreUnder(Key(Account()), QString::fromLatin1(uitest::kPassword));
    Click();
    EndRun(BoxesOf(GetParam().answer));
    EXPECT_EQ(StoredUnder(Key(Account())),
              GetParam().kept ? std::optional(QString::fromLatin1(uitest::kPassword)) : std::optional<QString>());

    Click();
    PromptSeen seen;
    if (!GetParam().kept)
        AnswerPrompt(seen, false);
    EndRun(0);
    EXPECT_EQ(seen.shown, !GetParam().kept);
    Server().ExpectComplete();
}

INSTANTIATE_TEST_SUITE_P(Keyring, StoredPasswordTest, ::testing::ValuesIn(kStoredRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A password stored for another port, user or host is not this account's:
// the prompt comes, and the refused login leaves the other entry alone.
TEST_F(KeyringTest, AStoredPasswordBelongsToItsServerPortAndUser)
{
    Serve(Session(kRefused));
    const mail::Account here = Account();
    mail::Account otherPort = here;
    otherPort.port = static_cast<std::uint16_t>(here.port == 1 ? 2 : here.port - 1);
    mail::Account otherUser = here;
    otherUser.user = "hanako";
    mail::Account otherHost = here;
    otherHost.host = "localhost";
    for (const mail::Account& other : {otherPort, otherUser, otherHost})
        StoreUnder(Key(other), QStringLiteral("others-pass"));
    Click();
    PromptSeen seen;
    AnswerPrompt(seen, false);
    EXPECT_TRUE(seen.shown);
    EndRun(2);
    Server().ExpectComplete();
    for (const mail::Account& other : {otherPort, otherUser, otherHost})
        EXPECT_EQ(StoredUnder(Key(other)), std::optional<QString>("others-pass")) << Key(other).toStdString();
}

// A refused stored password is deleted; the one typed next and accepted
// takes its place.
TEST_F(KeyringTest, StoringAgainReplacesTheOldPassword)
{
    testsupport::Script script;
    script.S(uitest::kGreeting).C("APOP user a98b0ee1603bae4e05e133287b30b0e3").S("-ERR [AUTH] wrong password");
    Serve(std::move(Quit(script).Append(Session(kAccepted))));
    StoreUnder(Key(Account()), QStringLiteral("old-pass"));
    Click();
    EndRun(2);
    EXPECT_EQ(StoredUnder(Key(Account())), std::optional<QString>());
    Click();
    PromptSeen seen;
    AnswerPrompt(seen, true);
    EndRun(0);
    EXPECT_EQ(StoredUnder(Key(Account())), std::optional<QString>(QString::fromLatin1(uitest::kPassword)));
}

} // namespace
