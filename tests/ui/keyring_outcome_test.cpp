// From the server's answer to the keyring: the login outcome read from the
// answer (mail::LoginOutcomeOf) decides, through ui::KeyringLogins, whether a
// stored password stays. A real Secret Service on a private bus.

#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "keyring_peek.h"
#include "mail/login.h"
#include "tests/fixtures/keyring_fixture.h"
#include "ui/keyring_logins.h"

namespace {

// Started once before the first test and stopped after the last. The rows run in one process
// therefore share a single keyring, and only their differing accounts keep them apart.
class KeyringEnvironment : public ::testing::Environment {
public:
    void SetUp() override { bus_ = std::make_unique<fixtures::SessionBus>(fixtures::SessionBus::Keyring::kGnomeKeyring); }
    void TearDown() override { bus_.reset(); }

private:
    std::unique_ptr<fixtures::SessionBus> bus_;
};

// The initializer registers the environment during static initialization, before the tests run.
// googletest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

// A refusal carrying the server's whole status line, "-ERR" included.
pop3::Result Refused(const char* status)
{
    pop3::Result r = pop3::Result::Fail(pop3::Failure::kRefused);
    r.serverText = status;
    return r;
}

// One server answer, the login step it replied to, and whether the stored password should survive
// it. The step matters as much as the text: an [AUTH] refusal deletes at kPassword but keeps at
// kToken.
struct AnswerRow {
    const char* name;
    pop3::Result answer;
    mail::LoginStep step;
    bool kept;
};
// googletest finds this by argument-dependent lookup and shows the row's name in its output.
void PrintTo(const AnswerRow& r, std::ostream* os) { *os << r.name; }

const AnswerRow kRows[] = {
    {"InUseKeepsIt", Refused("-ERR [IN-USE] locked"), mail::LoginStep::kPassword, true},
    {"SysTempKeepsIt", Refused("-ERR [SYS/TEMP] later"), mail::LoginStep::kPassword, true},
    {"RefusedUserKeepsIt", Refused("-ERR unknown user"), mail::LoginStep::kUser, true},
    {"TimeOutKeepsIt", pop3::Result::Fail(pop3::Failure::kTimedOut), mail::LoginStep::kPassword, true},
    {"RefusedTokenLeavesThePasswordAlone", Refused("-ERR [AUTH] bad token"), mail::LoginStep::kToken, true},
    {"AuthCodeDeletesIt", Refused("-ERR [AUTH] Authentication failed."), mail::LoginStep::kPassword, false},
    {"PlainRefusalDeletesIt", Refused("-ERR wrong password"), mail::LoginStep::kPassword, false},
};

class KeyringOutcome : public ::testing::TestWithParam<AnswerRow> {
protected:
    // An account of this row's own; the host typed in mixed case, stored
    // under the lower-cased one identity.
    static mail::Account Account()
    {
        // For example, "OnlyAWrongPasswordIsDeleted/InUseKeepsIt" becomes the host
        // "OnlyAWrongPasswordIsDeleted-InUseKeepsIt.Example". The name is only available while a
        // test is running.
        std::string host = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '-';
        return {host + ".Example", 995, "taro"};
    }
    static QString StoredKey(const mail::Account& a) { return QString::fromStdString(mail::AccountKeyText(a)); }
};

TEST_P(KeyringOutcome, OnlyAWrongPasswordIsDeleted)
{
    const AnswerRow& row = GetParam();
    const mail::Account account = Account();
    EXPECT_EQ(StoredKey(account).toStdString(), account.user + "@" + mail::AccountKey(account).host + ":995");
    uitest::StoreUnder(StoredKey(account), QStringLiteral("old-pass"));
    ui::KeyringLogins logins;
    std::optional<ui::keyring::Lookup> recalled;
    // The answer arrives through the callback, so the wait below has to run the event loop until
    // it is set.
    logins.Recall(account, [&](ui::keyring::Stored stored) { recalled = stored.lookup; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return recalled.has_value(); }, 10000)) << "the keyring answers within its bound";
    // Stops here unless the entry was really found; otherwise a row expecting deletion could pass
    // with nothing ever stored.
    ASSERT_EQ(recalled, ui::keyring::Lookup::kFound);
    logins.LoginFinished(account, mail::LoginOutcomeOf(row.answer, row.step));
    // Read back directly through QtKeychain, so the check does not depend on what KeyringLogins
    // reports.
    EXPECT_EQ(uitest::StoredUnder(StoredKey(account)),
              row.kept ? std::optional<QString>("old-pass") : std::optional<QString>());
}

// Row names become part of the test names and, through Account(), of the hosts, so each must be
// unique.
INSTANTIATE_TEST_SUITE_P(Answers, KeyringOutcome, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
