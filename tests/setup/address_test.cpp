// Addresses and host names as typed or as DNS gives them.

#include <gtest/gtest.h>

#include "setup/address.h"

namespace {

// One row hands text to ParseAddress and says what must come back. A null full marks a refusal,
// and domain is then not looked at, so those rows leave it null too.
struct AddressCase {
    const char* name;
    const char* text;
    const char* full; // nullptr: refused
    const char* domain;
};

class AddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressTest, ReadsOrRefuses)
{
    const AddressCase& c = GetParam();
    const auto a = setup::ParseAddress(QString::fromUtf8(c.text));
    if (c.full == nullptr) {
        EXPECT_FALSE(a.has_value());
        return;
    }
    // ASSERT leaves the test body on failure, so the two lines below never dereference an empty
    // optional.
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->full, QString::fromUtf8(c.full));
    EXPECT_EQ(a->domain, QString::fromUtf8(c.domain));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressTest,
    testing::Values(AddressCase{"Plain", "taro@example.jp", "taro@example.jp", "example.jp"},
                    AddressCase{"TrimmedAndDomainLowered", "  Taro@Example.JP ", "Taro@example.jp", "example.jp"},
                    AddressCase{"InternationalDomainInAscii", "a@例え.jp", "a@xn--r8jz45g.jp", "xn--r8jz45g.jp"},
                    AddressCase{"NoAt", "example.jp", nullptr, nullptr},
                    AddressCase{"TwoAts", "a@b@example.jp", nullptr, nullptr},
                    AddressCase{"NoDot", "a@localhost", nullptr, nullptr},
                    AddressCase{"SpaceInLocalPart", "ta ro@example.jp", nullptr, nullptr},
                    AddressCase{"EmptyLocalPart", "@example.jp", nullptr, nullptr},
                    AddressCase{"HyphenAtLabelStart", "a@-x.example.jp", nullptr, nullptr},
                    AddressCase{"SlashInDomain", "a@example.jp/evil", nullptr, nullptr},
                    AddressCase{"PortInDomain", "a@example.jp:8080", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostNames, BaseDomainKeepsCountrySecondLevel)
{
    // Three labels stay here because co.jp is itself a registry level; google.com below needs only
    // two.
    EXPECT_EQ(setup::BaseDomain(QStringLiteral("mx1.mail.example.co.jp")), QStringLiteral("example.co.jp"));
    EXPECT_EQ(setup::BaseDomain(QStringLiteral("aspmx.l.google.com")), QStringLiteral("google.com"));
    EXPECT_EQ(setup::BaseDomain(QStringLiteral("mx.hoster.test")), QStringLiteral("hoster.test"));
    EXPECT_EQ(setup::BaseDomain(QStringLiteral("example.jp")), QStringLiteral("example.jp"));
}

TEST(HostNames, WithinDomainNeedsALabelBoundary)
{
    EXPECT_TRUE(setup::WithinDomain(QStringLiteral("pop.example.test"), QStringLiteral("example.test")));
    EXPECT_TRUE(setup::WithinDomain(QStringLiteral("example.test"), QStringLiteral("example.test")));
    // The text does end in example.test, so a bare suffix comparison would accept it. The
    // character before the suffix has to be a dot.
    EXPECT_FALSE(setup::WithinDomain(QStringLiteral("badexample.test"), QStringLiteral("example.test")));
    EXPECT_FALSE(setup::WithinDomain(QStringLiteral("example.test.evil"), QStringLiteral("example.test")));
}

TEST(HostNames, CleanHostNameRefusesWhatIsNotAName)
{
    // Upper case is lowered and the single root dot at the end is dropped. A refusal shows as an
    // empty string, as below.
    EXPECT_EQ(setup::CleanHostName(QStringLiteral("Pop.Example.Test.")), QStringLiteral("pop.example.test"));
    EXPECT_TRUE(setup::CleanHostName(QStringLiteral("pop example.test")).isEmpty());
    // DNS allows 63 bytes in a label and 253 characters in a written name; 300 letters without a
    // dot break both.
    EXPECT_TRUE(setup::CleanHostName(QString(300, QLatin1Char('a'))).isEmpty());
    EXPECT_TRUE(setup::CleanHostName(QStringLiteral(".")).isEmpty());
    EXPECT_TRUE(setup::CleanHostName(QStringLiteral("a..b")).isEmpty());
}

} // namespace
