// What a login answer means for the stored secret, the words shown for the
// server's response codes, the account's one identity, the SASL responses of
// a token login and the notices read from the capabilities.

#include <gtest/gtest.h>

#include <string>

#include "mail/auth.h"
#include "mail/fake_ui.h"
#include "mail/login.h"

namespace mail {
namespace {

using pop3::Failure;

// A refusal that carries the server's status line. Rows with the same step differ in that text
// alone, so the response code inside it is what decides their outcome.
pop3::Result Refused(std::string status)
{
    pop3::Result r = pop3::Result::Fail(Failure::kRefused);
    r.serverText = std::move(status);
    return r;
}

// One answer at one step of the login, and what it has to mean. The same answer can give different
// outcomes at different steps: "[AUTH]" is kRefused after PASS, kFailed after USER and
// kTokenRefused for a token.
struct OutcomeCase {
    const char* name;
    pop3::Result result;
    LoginStep step;
    LoginOutcome outcome;
};
// gtest finds this overload by its name and prints the row's name in its messages instead of the
// bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class LoginOutcomeTable : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(LoginOutcomeTable, OnlyAWrongSecretIsRefused)
{
    EXPECT_EQ(LoginOutcomeOf(GetParam().result, GetParam().step), GetParam().outcome);
}

// At kPassword a plain -ERR, [AUTH] and an unknown code all count as a wrong password. IN-USE,
// LOGIN-DELAY and the SYS codes, in either case and with a sub-code such as SYS/TEMP/DISK, speak
// of the server or the mailbox and give kFailed. So do time-outs, a closed connection and a
// cancel, where no refusal was read. A refused USER or an APOP without a time stamp proves nothing
// about the password, so even [AUTH] gives kFailed there.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginOutcomeTable,
    ::testing::Values(
        OutcomeCase{"AcceptedPassword", pop3::Result{}, LoginStep::kPassword, LoginOutcome::kAccepted},
        OutcomeCase{"AuthCodeToPass", Refused("-ERR [AUTH] Authentication failed."), LoginStep::kPassword,
                    LoginOutcome::kRefused},
        OutcomeCase{"PlainErrorToPass", Refused("-ERR invalid password"), LoginStep::kPassword, LoginOutcome::kRefused},
        OutcomeCase{"UnknownCodeIsAPlainError", Refused("-ERR [XYZZY] no"), LoginStep::kPassword,
                    LoginOutcome::kRefused},
        OutcomeCase{"InUseKeepsThePassword", Refused("-ERR [IN-USE] Mailbox locked"), LoginStep::kPassword,
                    LoginOutcome::kFailed},
        OutcomeCase{"CodeInLowerCase", Refused("-err [in-use] locked"), LoginStep::kPassword, LoginOutcome::kFailed},
        OutcomeCase{"LoginDelay", Refused("-ERR [LOGIN-DELAY] wait"), LoginStep::kPassword, LoginOutcome::kFailed},
        OutcomeCase{"SysTemp", Refused("-ERR [SYS/TEMP] try later"), LoginStep::kPassword, LoginOutcome::kFailed},
        OutcomeCase{"SysPerm", Refused("-ERR [SYS/PERM] broken"), LoginStep::kPassword, LoginOutcome::kFailed},
        OutcomeCase{"SysTempSubCode", Refused("-ERR [SYS/TEMP/DISK] full"), LoginStep::kPassword,
                    LoginOutcome::kFailed},
        OutcomeCase{"RefusedUserNeverSentThePassword", Refused("-ERR [AUTH] no such user"), LoginStep::kUser,
                    LoginOutcome::kFailed},
        OutcomeCase{"ApopWithoutTimeStamp", Refused("-ERR [AUTH] Authentication failed."),
                    LoginStep::kApopWithoutTimeStamp, LoginOutcome::kFailed},
        OutcomeCase{"TimeOut", pop3::Result::Fail(Failure::kTimedOut), LoginStep::kPassword, LoginOutcome::kFailed},
        OutcomeCase{"Closed", pop3::Result::Fail(Failure::kClosed), LoginStep::kPassword, LoginOutcome::kFailed},
        OutcomeCase{"Cancelled", pop3::Result::Fail(Failure::kCancelled), LoginStep::kPassword, LoginOutcome::kFailed},
        OutcomeCase{"TokenRefused", Refused("-ERR [AUTH] Invalid credentials"), LoginStep::kToken,
                    LoginOutcome::kTokenRefused},
        OutcomeCase{"TokenPlainError", Refused("-ERR failed"), LoginStep::kToken, LoginOutcome::kTokenRefused},
        OutcomeCase{"TokenServerTrouble", Refused("-ERR [SYS/TEMP] later"), LoginStep::kToken, LoginOutcome::kFailed}),
    [](const auto& info) { return std::string(info.param.name); });

struct WordsCase {
    const char* name;
    const char* status;
    const char* words; // a part of the line, "" for none
};
void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class ResponseCodeWordsTable : public ::testing::TestWithParam<WordsCase> {};

TEST_P(ResponseCodeWordsTable, SayWhatTheCodeMeans)
{
    const std::string words = ResponseCodeWords(GetParam().status);
    // Needs its own branch: find("") succeeds at position 0 of every string, so the search below
    // would pass whatever words came back for a status that should have none.
    if (std::string(GetParam().words).empty())
        EXPECT_EQ(words, "");
    else
        EXPECT_NE(words.find(GetParam().words), std::string::npos) << words;
}

// A code counts only directly after -ERR and with its closing bracket. "-ERR bad [IN-USE]", "-ERR
// [IN-USE locked" and "+OK [IN-USE]" all give no words, so free text in an answer is not taken for
// a code.
INSTANTIATE_TEST_SUITE_P(
    Codes, ResponseCodeWordsTable,
    ::testing::Values(WordsCase{"InUse", "-ERR [IN-USE] locked", "メールボックスは他のプログラムが使用中です"},
                      WordsCase{"LoginDelay", "-ERR [LOGIN-DELAY] wait", "前回のログインから間がない"},
                      WordsCase{"SysTemp", "-ERR [SYS/TEMP] x", "一時的な障害"},
                      WordsCase{"SysPerm", "-ERR [SYS/PERM] x", "管理者"},
                      WordsCase{"Auth", "-ERR [AUTH] x", "正しくありません"},
                      WordsCase{"NoCode", "-ERR bad", ""},
                      WordsCase{"CodeNotAtTheStart", "-ERR bad [IN-USE]", ""},
                      WordsCase{"UnclosedBracket", "-ERR [IN-USE locked", ""},
                      WordsCase{"NotAnError", "+OK [IN-USE]", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Host names do not depend on case, so two spellings of one host must lead to the same key;
// otherwise one mailbox would count as two accounts. The user keeps its case, and the port is part
// of the key: 995 and 110 differ.
TEST(AccountKey, IsOneIdentityWithTheHostLowerCased)
{
    const Account a{"Mail.Example.JP", 995, "Bob"};
    const Account b{"mail.example.jp", 995, "Bob"};
    EXPECT_EQ(AccountKey(a), AccountKey(b));
    EXPECT_EQ(AccountKeyText(a), "Bob@mail.example.jp:995");
    EXPECT_NE(AccountKey(a), AccountKey(Account{"mail.example.jp", 995, "bob"})); // user ids may be case-sensitive
    EXPECT_NE(AccountKey(a), AccountKey(Account{"mail.example.jp", 110, "Bob"}));
}

// The user and the bearer token go into one base64 string, so a single changed byte, separators
// included, changes the expected text.
TEST(TokenResponse, Xoauth2MatchesGooglesExample)
{
    EXPECT_EQ(TokenResponse(TokenMechanism::kXoauth2, "someuser@example.com",
                            "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg")
                  .str(),
              "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0"
              "Q2cBAQ==");
}

// In this header a comma ends a field and "=" starts an escape, so both are replaced inside the
// user name: "a,b=c" becomes "a=2Cb=3Dc". A bare comma would cut the name off after "a".
TEST(TokenResponse, OauthBearerEscapesTheUserInItsGs2Header)
{
    // base64 of "n,a=a=2Cb=3Dc,\x01auth=Bearer tok\x01\x01"
    EXPECT_EQ(TokenResponse(TokenMechanism::kOauthBearer, "a,b=c", "tok").str(),
              "bixhPWE9MkNiPTNEYywBYXV0aD1CZWFyZXIgdG9rAQE=");
}

// Only the value of "status" is returned, whether it is a number in quotes or a word; the other
// fields are passed over.
TEST(ChallengeStatus, ReadsTheStatusOfAnErrorChallenge)
{
    // {"status":"401","schemes":"bearer","scope":"https://mail.google.com/"}
    EXPECT_EQ(ChallengeStatus("+ eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xl"
                              "LmNvbS8ifQ=="),
              "401");
    // {"status":"invalid_token","scope":"x"}
    EXPECT_EQ(ChallengeStatus("+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJ4In0="), "invalid_token");
    // Undecodable text, a challenge without data and a line that is no "+" challenge all give "",
    // not an error. In the last of them the prefix alone is enough to turn the line down.
    EXPECT_EQ(ChallengeStatus("+ not base64!"), "");
    EXPECT_EQ(ChallengeStatus("+"), "");
    EXPECT_EQ(ChallengeStatus("-ERR eyJzdGF0dXMiOiI0MDEifQ=="), "");
}

struct NoticeCase {
    const char* name;
    const char* capa;
    const char* notice; // "" for none
    // Zero means no delay to keep, so rows without a usable LOGIN-DELAY leave this field out.
    long loginDelay = 0; // what CapabilityLoginDelay gives
};
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class CapabilityNoticeTable : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(CapabilityNoticeTable, SaysTheMailboxLimits)
{
    const auto notice = CapabilityNotice(pop3::ParseCapabilities(base::TextLines(GetParam().capa)));
    // value_or makes a missing notice compare equal to the "" in the table.
    EXPECT_EQ(notice.value_or(""), GetParam().notice);
    EXPECT_EQ(CapabilityLoginDelay(pop3::ParseCapabilities(base::TextLines(GetParam().capa))).count(), GetParam().loginDelay);
}

// Keywords match in either case, and the "USER" after a number does not disturb it. With both
// limits the expiry comes first, then a space, then the delay. EXPIRE 0 has its own wording and
// EXPIRE NEVER none. A number too large to read counts as no limit at all, while a readable one is
// capped for the delay but not in the text: 99999999 is shown as it is, yet the delay is 604800
// seconds, 7 * 24 * 3600.
INSTANTIATE_TEST_SUITE_P(
    Capabilities, CapabilityNoticeTable,
    ::testing::Values(
        NoticeCase{"LoginDelay", "+OK\r\nUIDL\r\nLOGIN-DELAY 900\r\n.\r\n",
                   "このサーバーでは、次のログインまで 900 秒あける必要があります。", 900},
        NoticeCase{"ExpireAndDelay", "+OK\r\nEXPIRE 30\r\nlogin-delay 60 USER\r\n.\r\n",
                   "このサーバーは、受信したメールを 30 日後に削除します。 "
                   "このサーバーでは、次のログインまで 60 秒あける必要があります。", 60},
        NoticeCase{"ExpireZero", "+OK\r\nEXPIRE 0\r\n.\r\n", "このサーバーは、受信したメールをすぐに削除します。"},
        NoticeCase{"ExpireNever", "+OK\r\nEXPIRE NEVER\r\n.\r\n", ""},
        NoticeCase{"NoArgument", "+OK\r\nLOGIN-DELAY\r\n.\r\n", ""},
        NoticeCase{"HugeNumber", "+OK\r\nLOGIN-DELAY 99999999999999999999999\r\n.\r\n", ""},
        NoticeCase{"WeekAtMost", "+OK\r\nLOGIN-DELAY 99999999\r\n.\r\n",
                   "このサーバーでは、次のログインまで 99999999 秒あける必要があります。", 604800},
        NoticeCase{"Neither", "+OK\r\nUIDL\r\nTOP\r\n.\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Both calls use the same ui, so the exact one-element list at the end also shows that the first
// call added nothing.
TEST(NoticeCapabilities, HandsTheLimitsToTheWindowOnlyWhenThereAreAny)
{
    testing::FakeUi ui;
    NoticeCapabilities(ui.run(), pop3::ParseCapabilities(base::TextLines("+OK\r\nUIDL\r\n.\r\n")));
    EXPECT_TRUE(ui.notices.empty());
    NoticeCapabilities(ui.run(), pop3::ParseCapabilities(base::TextLines("+OK\r\nEXPIRE 7\r\n.\r\n")));
    EXPECT_EQ(ui.notices, std::vector<std::string>{"このサーバーは、受信したメールを 7 日後に削除します。"});
}

} // namespace
} // namespace mail
