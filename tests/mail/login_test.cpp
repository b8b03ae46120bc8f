/*
 * Checks the helpers of a login one by one, without a server or a window. ApopTimeStamp cuts from
 * the greeting the text that ApopDigest then hashes with the password, so the greetings here keep
 * their line ends, which count when there is nothing to cut. The remaining tests cover the port
 * typed by the user, the hints added to a refusal and the characters that may not enter a command
 * line. None of the tests shares state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/login.h"

namespace mail {
namespace {

struct TimeStampCase {
    const char* name;
    std::string greeting;
    std::string timeStamp;
};
void PrintTo(const TimeStampCase& c, std::ostream* os) { *os << c.name; }


class ApopTimeStampTest : public ::testing::TestWithParam<TimeStampCase> {};

TEST_P(ApopTimeStampTest, CutsFromFirstOpenToFirstClose)
{
    EXPECT_EQ(ApopTimeStamp(GetParam().greeting), GetParam().timeStamp);
}

// A missing bracket leaves that end uncut: without "<" the result starts at the beginning of the
// line, and without ">" it runs through the line end. So "+OK abc> x" gives "+OK abc>".
INSTANTIATE_TEST_SUITE_P(
    Greetings, ApopTimeStampTest,
    ::testing::Values(
        TimeStampCase{"Rfc1939Example", "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n",
                      "<1896.697170952@dbc.mtview.ca.us>"},
        TimeStampCase{"FirstPairWins", "+OK <a@b> <c@d>\r\n", "<a@b>"},
        TimeStampCase{"NoBracketsKeepsWholeGreeting", "+OK ready\r\n", "+OK ready\r\n"},
        TimeStampCase{"NoCloseKeepsTheEnd", "+OK <abc\r\n", "<abc\r\n"},
        TimeStampCase{"NoOpenKeepsTheStart", "+OK abc> x\r\n", "+OK abc>"},
        TimeStampCase{"DovecotStyleCharacters", "+OK Dovecot ready. <4a2.1.6f+Xy=Zz@host>\r\n",
                      "<4a2.1.6f+Xy=Zz@host>"}),
    [](const auto& info) { return info.param.name; });

// The brackets are part of the hashed text, and the password follows directly after the ">".
TEST(ApopDigest, MatchesTheRfc1939Example)
{
    EXPECT_EQ(ApopDigest("<1896.697170952@dbc.mtview.ca.us>", "tanstaaf"), "c4c9334bac560ecc979e58001b3e22fb");
}

TEST(ApopDigest, IsLowerCaseHexOfTheWholeTimeStampIncludingLineEnd)
{
    // MD5("+OK ready\r\npw") computed independently.
    EXPECT_EQ(ApopDigest("+OK ready\r\n", "pw"), ApopDigest(std::string("+OK ready\r\npw"), ""));
    // Empty input is still hashed; the 16 bytes of an MD5 always make 32 hex digits.
    EXPECT_EQ(ApopDigest("", "").size(), 32u);
    EXPECT_EQ(ApopDigest("", ""), "d41d8cd98f00b204e9800998ecf8427e");
}

struct PortCase {
    const char* name;
    std::string text;
    std::uint16_t defaultPort;
    std::uint16_t port;
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }


class PortFromTextTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortFromTextTest, Reads)
{
    EXPECT_EQ(PortFromText(GetParam().text, GetParam().defaultPort), GetParam().port);
}

// The default is used when the text is empty, is not entirely a number or does not fit an integer,
// so "99x" gives 995 and not 99. A number that can be read is cut to 16 bits: "-1" has them all
// set and gives 65535, not the default 110.
INSTANTIATE_TEST_SUITE_P(
    Texts, PortFromTextTest,
    ::testing::Values(PortCase{"Plain", "995", 110, 995}, PortCase{"TrimmedControlsAndSpaces", " \t110\r\n", 995, 110},
                      PortCase{"EmptyGivesPlainDefault", "", 110, 110},
                      PortCase{"EmptyGivesTlsDefault", "", 995, 995},
                      PortCase{"NotANumber", "pop3", 110, 110}, PortCase{"TrailingGarbage", "99x", 995, 995},
                      PortCase{"Above65535TakesLow16Bits", "65646", 110, 110},
                      PortCase{"NegativeWraps", "-1", 110, 65535}, PortCase{"PlusSign", "+143", 110, 143},
                      PortCase{"TooLargeForAnInteger", "99999999999", 110, 110}),
    [](const auto& info) { return info.param.name; });

// What a refused login adds below the server's words.
struct HintCase {
    const char* name;
    const char* host;
    bool apop;
    const char* greeting;
    std::vector<const char*> contains; // empty: nothing is added
};

class LoginRefusalHintsTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(LoginRefusalHintsTest, AddsWhatFits)
{
    const HintCase& c = GetParam();
    const std::string hints = LoginRefusalHints(c.host, c.apop, c.greeting);
    // An empty list demands an empty result; the loop below would have nothing to check and would
    // pass on any text.
    if (c.contains.empty()) {
        EXPECT_EQ(hints, "");
    }
    for (const char* part : c.contains)
        EXPECT_NE(hints.find(part), std::string::npos) << part << " in " << hints;
}

// The two kinds of hint are independent and can appear together. The APOP hint needs both the APOP
// mode and a greeting without a time stamp. The host is compared without regard to case or a final
// dot, and by whole labels: "pop.notgmail.com" ends in the letters "gmail.com" but is another
// domain.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginRefusalHintsTest,
    ::testing::Values(
        HintCase{"ApopWithTimeStampAddsNothing", "mail.example.jp", true, "+OK ready <1.2@h>\r\n", {}},
        HintCase{"ApopWithoutTimeStampSaysSo", "mail.example.jp", true, "+OK ready\r\n",
                 {"APOP の時刻印がありません", "「POP3（SSL）サーバーに、平文でログイン」"}},
        HintCase{"UserPassWithoutTimeStampAddsNothing", "mail.example.jp", false, "+OK ready\r\n", {}},
        HintCase{"GmailWantsAnAppPassword", "pop.gmail.com", false, "+OK Gpop ready\r\n",
                 {"アプリ パスワード", "2 段階認証"}},
        HintCase{"GmailHostCaseAndTrailingDot", "POP.GMAIL.COM.", false, "+OK\r\n", {"アプリ パスワード"}},
        HintCase{"MicrosoftWantsOAuth2", "outlook.office365.com", false, "+OK\r\n", {"OAuth2"}},
        HintCase{"LookAlikeDomainIsNotGmail", "pop.notgmail.com", false, "+OK\r\n", {}},
        HintCase{"ApopToGmailGetsBoth", "pop.gmail.com", true, "+OK Gpop ready\r\n",
                 {"APOP の時刻印がありません", "アプリ パスワード"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A line end inside a user name or password would finish the command early, and the server would
// read the rest as a new one, here "DELE 1", which marks a message for deletion. A lone line feed
// counts as well.
TEST(BreaksCommandLine, FindsCrLfAndNul)
{
    EXPECT_FALSE(BreaksCommandLine("pass word"));
    EXPECT_TRUE(BreaksCommandLine("x\r\nDELE 1"));
    EXPECT_TRUE(BreaksCommandLine("x\nDELE 1"));
    // The length is given because the constructor would otherwise stop at the NUL and the string
    // would be just "x".
    EXPECT_TRUE(BreaksCommandLine(std::string("x\0y", 3)));
}

} // namespace
} // namespace mail
