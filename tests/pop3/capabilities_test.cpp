// One CAPA answer read into one capabilities value: every field a row of
// cases, and answers that say little or say it oddly.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pop3/capabilities.h"

namespace pop3 {
namespace {

using ::testing::ElementsAre;
using Kind = Capabilities::LimitKind;

// Feeds literal server answers through the line splitter and the capability parser, then checks
// the resulting value. One test reads a full answer field by field; the parameterised one runs a
// table of odd answers and compares only the pipelining flag, the number of limits and the
// per-user flag.
Capabilities Parse(const char* answer) { return ParseCapabilities(base::TextLines(answer)); }

TEST(Capabilities, ReadsEveryFieldOfOneAnswer)
{
    const Capabilities c = Parse("+OK\r\nTOP\r\npipelining\r\nSTLS\r\nSASL PLAIN xoauth2\r\n"
                                 "EXPIRE 30\r\nLOGIN-DELAY 900\r\n.\r\n");
    EXPECT_TRUE(c.pipelining);
    EXPECT_TRUE(c.stls);
    // Mechanism names are stored in upper case, so "xoauth2" comes back as "XOAUTH2"; the lookup
    // below ignores case too.
    EXPECT_THAT(c.saslMechanisms, ElementsAre("PLAIN", "XOAUTH2"));
    EXPECT_TRUE(c.OffersSasl("XOAuth2"));
    EXPECT_FALSE(c.OffersSasl("OAUTHBEARER"));
    // Asserted, not merely expected, because the indexing below needs both entries: EXPIRE 30 and
    // LOGIN-DELAY 900.
    ASSERT_EQ(c.limits.size(), 2u);
    EXPECT_EQ(c.limits[0].kind, Kind::kExpire); // in the order announced
    EXPECT_EQ(c.limits[0].value, 30u);
    EXPECT_EQ(c.LoginDelaySeconds(), 900u);
    EXPECT_FALSE(c.limitsPerUser);
}

struct OddCase {
    const char* name;
    const char* answer;
    bool pipelining;
    // Counts only limits with a usable number: "EXPIRE USER" gives 0 yet still sets perUser.
    std::size_t limits;
    bool perUser;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in OddCase's namespace;
// failures then show the row's name.
void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }

class OddAnswers : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddAnswers, SayOnlyWhatTheyPlainlySay)
{
    const Capabilities c = Parse(GetParam().answer);
    EXPECT_EQ(c.pipelining, GetParam().pipelining);
    EXPECT_EQ(c.limits.size(), GetParam().limits);
    EXPECT_EQ(c.limitsPerUser, GetParam().perUser);
}

// Row names become test names, so they must be unique and free of blanks. HugeNumber exceeds 64
// bits and expects no limit at all, not a clamped one.
INSTANTIATE_TEST_SUITE_P(
    Lines, OddAnswers,
    ::testing::Values(OddCase{"Empty", "+OK\r\n.\r\n", false, 0, false},
                      OddCase{"StatusLineIsNoCapability", "+OK PIPELINING\r\n.\r\n", false, 0, false},
                      OddCase{"TrailingBlanksAndCr", "+OK\r\nPIPELINING  \r\n.\r\n", true, 0, false},
                      OddCase{"PrefixIsNotTheName", "+OK\r\nPIPELININGX\r\n.\r\n", false, 0, false},
                      OddCase{"ExpireNever", "+OK\r\nEXPIRE NEVER\r\n.\r\n", false, 0, false},
                      OddCase{"NoArgument", "+OK\r\nLOGIN-DELAY\r\n.\r\n", false, 0, false},
                      OddCase{"HugeNumber", "+OK\r\nLOGIN-DELAY 99999999999999999999999\r\n.\r\n", false, 0, false},
                      OddCase{"PerUserWithValue", "+OK\r\nlogin-delay 60 USER\r\n.\r\n", false, 1, true},
                      OddCase{"PerUserAlone", "+OK\r\nEXPIRE USER\r\n.\r\n", false, 0, true},
                      OddCase{"DoubledBlanks", "+OK\r\nEXPIRE  7\r\n.\r\n", false, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace pop3
