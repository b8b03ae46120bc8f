// Provider profiles: the built-in ones, the host that picks one, and the
// settings file's groups, good values taken and bad ones ignored field by
// field.

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "oauth/endpoint.h"
#include "oauth/profile.h"

namespace {

using oauth::Flow;
using oauth::Profile;

// A copy: the list is often a temporary.
Profile Find(const std::vector<Profile>& profiles, const char* name)
{
    // Names compare exactly, case included, and a name that isn't in the list gives a default
    // Profile. Its empty name is how TakenHostTest below recognises a profile that was not loaded.
    for (const Profile& p : profiles)
        if (p.name == QLatin1String(name))
            return p;
    return {};
}

// The URLs are compared after Expand, since the stored ones are templates. With no tenant
// configured the path segment comes out as "common", while TheTenantGoesIntoMicrosoftsUrls below
// gets "contoso.example" in that place.
TEST(BuiltInProfileTest, MicrosoftSignsInWithACodeForPop)
{
    const Profile ms = Find(oauth::BuiltInProfiles(), "Microsoft");
    EXPECT_EQ(ms.flow, Flow::kDevice);
    // Device is the default flow, yet the browser flow must stay available for this profile;
    // Google's, tested next, offers no such choice.
    EXPECT_TRUE(ms.Supports(Flow::kBrowser));
    EXPECT_EQ(ms.Expand(ms.tokenUrl), "https://login.microsoftonline.com/common/oauth2/v2.0/token");
    EXPECT_EQ(ms.Expand(ms.deviceUrl), "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode");
    EXPECT_EQ(ms.scope, "https://outlook.office.com/POP.AccessAsUser.All offline_access");
    EXPECT_EQ(ms.redirectHost, "localhost");
    EXPECT_EQ(ms.mechanism, "XOAUTH2");
}

TEST(BuiltInProfileTest, GoogleSignsInThroughTheBrowserOnly)
{
    const Profile g = Find(oauth::BuiltInProfiles(), "Google");
    EXPECT_EQ(g.flow, Flow::kBrowser);
    EXPECT_FALSE(g.Supports(Flow::kDevice));
    EXPECT_EQ(g.scope, "https://mail.google.com/");
    EXPECT_EQ(g.redirectHost, "127.0.0.1");
}

struct HostCase {
    const char* name;
    const char* host;
    quint16 port;
    const char* profile; // "" for none
};

class ProfileForHostTest : public ::testing::TestWithParam<HostCase> {};

// Pinned is appended behind the built-in profiles and names a Gmail host with a port. A lookup of
// pop.gmail.com on 1995 must give Pinned although it stands last, while the same host on 995 still
// gives Google.
TEST_P(ProfileForHostTest, PicksByHostName)
{
    std::vector<Profile> profiles = oauth::BuiltInProfiles();
    Profile pinned;
    pinned.name = QStringLiteral("Pinned");
    pinned.hosts = {QStringLiteral("pop.gmail.com:1995")};
    profiles.push_back(pinned);
    const auto found = oauth::ProfileForHost(profiles, QLatin1String(GetParam().host), GetParam().port);
    // No match becomes a null QString, which Qt treats as equal to the empty string, so a row with
    // "" passes only when no named profile was found.
    EXPECT_EQ(found ? found->name : QString(), QLatin1String(GetParam().profile));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ProfileForHostTest,
    ::testing::Values(HostCase{"Office365", "outlook.office365.com", 995, "Microsoft"},
                      HostCase{"OfficeCom", "outlook.office.com", 995, "Microsoft"},
                      HostCase{"CaseAndBlanksDoNotMatter", " POP.Gmail.COM ", 995, "Google"},
                      HostCase{"HostWithPortWinsOnItsPort", "pop.gmail.com", 1995, "Pinned"},
                      HostCase{"OtherHost", "pop.example.org", 995, ""},
                      HostCase{"NoSuffixMatch", "evil-pop.gmail.com", 995, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// One settings value and what the profile holds after it.
struct SettingsCase {
    const char* name;
    const char* group; // "OAuth2-Google", or a new profile's
    const char* key;
    const char* value;
    // Reads the one value under test out of a profile as text, so a single test body can check
    // URLs, hosts and the flow alike.
    std::function<QString(const Profile&)> field;
    const char* expected; // nullptr: the built-in value stays
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter;
// without it the struct would be printed as raw bytes, pointers included. The cut at 40 characters
// keeps the row with the 513-character client id readable.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.key << '=' << std::string(c.value).substr(0, 40); }

class ProfileSettingsTest : public ::testing::TestWithParam<SettingsCase> {
protected:
    // Takes the settings through a real INI file: `write` fills one QSettings, whose destructor at
    // the end of the inner scope stores pending changes, and only then does a second object read
    // the path for LoadProfiles. The explicit path keeps the user's own settings out of the test.
    std::vector<Profile> Load(const std::function<void(QSettings&)>& write)
    {
        const QString path = dir_.filePath(QStringLiteral("quorvane.conf"));
        {
            QSettings settings(path, QSettings::IniFormat);
            write(settings);
        }
        QSettings settings(path, QSettings::IniFormat);
        return oauth::LoadProfiles(settings);
    }
    // GoogleTest builds a new fixture for each test, so every row starts with an empty directory
    // and sees no values from another row. The directory is removed with the fixture.
    QTemporaryDir dir_;
};

// Joining with one blank makes the list comparable as a string and also shows empty entries: the
// OwnHosts row writes two blanks between its hosts and expects one back, so the loader must not
// keep an empty host between them.
QString HostsOf(const Profile& p) { return p.hosts.join(QLatin1Char(' ')); }
// Any flow other than kDevice reads as "browser", which is also Google's built-in flow and so the
// result expected by the rows whose Flow value is ignored.
QString FlowOf(const Profile& p) { return p.flow == Flow::kDevice ? "device" : "browser"; }

// Writes one key into the row's group and compares that field of the loaded Google profile with
// the expected text or, for nullptr, with the same field of the untouched built-in profile.
// PlainHttpUrlIgnored, for example, needs the loaded tokenUrl to equal the built-in one.
TEST_P(ProfileSettingsTest, TakesGoodValuesAndIgnoresBadOnes)
{
    const SettingsCase& c = GetParam();
    const auto profiles = Load([&](QSettings& s) {
        s.beginGroup(QLatin1String(c.group));
        s.setValue(QLatin1String(c.key), QString::fromUtf8(c.value));
        // A good field beside the bad one must still apply.
        if (std::string(c.key) != "ClientId")
            s.setValue(QStringLiteral("ClientId"), QStringLiteral("own-client"));
        s.endGroup();
    });
    const Profile google = Find(profiles, "Google");
    const Profile builtIn = Find(oauth::BuiltInProfiles(), "Google");
    EXPECT_EQ(c.field(google), c.expected ? QString::fromUtf8(c.expected) : c.field(builtIn));
    // Rows that test ClientId itself never had "own-client" written, so this check applies to the
    // others alone. It proves that a refused value costs its own field and not the whole group.
    if (std::string(c.key) != "ClientId") {
        EXPECT_EQ(google.clientId, "own-client");
    }
}

// Accessors for SettingsCase::field. Each returns a QString by value, so the result does not
// depend on how long the profile lives.
const auto kAuthorize = [](const Profile& p) { return p.authorizeUrl; };
const auto kToken = [](const Profile& p) { return p.tokenUrl; };
const auto kClient = [](const Profile& p) { return p.clientId; };
const auto kRedirect = [](const Profile& p) { return p.redirectHost; };
const auto kMechanism = [](const Profile& p) { return p.mechanism; };
const auto kScope = [](const Profile& p) { return p.scope; };

// Kept at namespace scope because the row below stores only its c_str() pointer, which must stay
// valid until the tests have run; a temporary string would leave it dangling.
const std::string kLongId(513, 'x');

// The mechanism is matched without regard to case and stored in capitals: "oauthbearer" becomes
// "OAUTHBEARER". In the control character row the literal is split after \x01 because b is a hex
// digit, and "\x01b" would be read as the single byte 1B. Device flow is refused for Google when
// the file gives no device URL, since the built-in profile does not support that flow.
INSTANTIATE_TEST_SUITE_P(
    Values, ProfileSettingsTest,
    ::testing::Values(
        SettingsCase{"HttpsUrl", "OAuth2-Google", "TokenUrl", "https://id.example/token", kToken, "https://id.example/token"},
        SettingsCase{"LoopbackHttpUrl", "OAuth2-Google", "TokenUrl", "http://127.0.0.1:8080/t", kToken,
                     "http://127.0.0.1:8080/t"},
        SettingsCase{"LocalhostHttpUrl", "OAuth2-Google", "AuthorizeUrl", "http://localhost:9/a", kAuthorize,
                     "http://localhost:9/a"},
        SettingsCase{"PlainHttpUrlIgnored", "OAuth2-Google", "TokenUrl", "http://id.example/token", kToken, nullptr},
        SettingsCase{"FtpUrlIgnored", "OAuth2-Google", "TokenUrl", "ftp://id.example/token", kToken, nullptr},
        SettingsCase{"UrlWithPasswordIgnored", "OAuth2-Google", "TokenUrl", "https://u:p@id.example/t", kToken, nullptr},
        SettingsCase{"NotAUrlIgnored", "OAuth2-Google", "TokenUrl", "token endpoint", kToken, nullptr},
        SettingsCase{"OwnClientId", "OAuth2-Google", "ClientId", "123-abc.apps.example", kClient,
                     "123-abc.apps.example"},
        SettingsCase{"ClientIdWithBlankIgnored", "OAuth2-Google", "ClientId", "a b", kClient, nullptr},
        SettingsCase{"ClientIdWithControlIgnored", "OAuth2-Google", "ClientId", "a\x01" "b", kClient, nullptr},
        SettingsCase{"TooLongClientIdIgnored", "OAuth2-Google", "ClientId", kLongId.c_str(), kClient, nullptr},
        SettingsCase{"RedirectLocalhost", "OAuth2-Google", "RedirectHost", "localhost", kRedirect, "localhost"},
        SettingsCase{"RedirectElsewhereIgnored", "OAuth2-Google", "RedirectHost", "0.0.0.0", kRedirect, nullptr},
        SettingsCase{"MechanismOauthbearer", "OAuth2-Google", "Mechanism", "oauthbearer", kMechanism, "OAUTHBEARER"},
        SettingsCase{"UnknownMechanismIgnored", "OAuth2-Google", "Mechanism", "PLAIN", kMechanism, nullptr},
        SettingsCase{"ScopeWithBlanks", "OAuth2-Google", "Scope", "a b c", kScope, "a b c"},
        SettingsCase{"DeviceFlowWithoutItsUrlIgnored", "OAuth2-Google", "Flow", "device", FlowOf, nullptr},
        SettingsCase{"UnknownFlowIgnored", "OAuth2-Google", "Flow", "implicit", FlowOf, nullptr},
        SettingsCase{"OwnHosts", "OAuth2-Google", "Hosts", "pop.gmail.com  pop.googlemail.com:995", HostsOf,
                     "pop.gmail.com pop.googlemail.com:995"},
        SettingsCase{"HostWithSlashIgnored", "OAuth2-Google", "Hosts", "pop.gmail.com/x", HostsOf, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Corp gives everything the device flow needs and no AuthorizeUrl, so a profile is asked only for
// the URLs of its own flow. Profiles are looked up by host, as a sign-in would find them, rather
// than by name.
TEST_F(ProfileSettingsTest, AnAddedProfileNeedsHostsAndTheUrlsOfItsFlow)
{
    const auto profiles = Load([](QSettings& s) {
        s.beginGroup(QStringLiteral("OAuth2-Corp"));
        s.setValue(QStringLiteral("Hosts"), QStringLiteral("pop.corp.example"));
        s.setValue(QStringLiteral("Flow"), QStringLiteral("device"));
        s.setValue(QStringLiteral("DeviceUrl"), QStringLiteral("https://id.corp.example/device"));
        s.setValue(QStringLiteral("TokenUrl"), QStringLiteral("https://id.corp.example/token"));
        s.setValue(QStringLiteral("ClientId"), QStringLiteral("corp"));
        s.endGroup();
        s.beginGroup(QStringLiteral("OAuth2-Broken")); // no token URL
        s.setValue(QStringLiteral("Hosts"), QStringLiteral("pop.broken.example"));
        s.setValue(QStringLiteral("AuthorizeUrl"), QStringLiteral("https://id.broken.example/a"));
        s.endGroup();
        s.beginGroup(QStringLiteral("OAuth2-Bad Name!"));
        s.setValue(QStringLiteral("Hosts"), QStringLiteral("pop.bad.example"));
        s.endGroup();
    });
    const auto corp = oauth::ProfileForHost(profiles, QStringLiteral("pop.corp.example"), 995);
    // Must be an ASSERT, as the next lines dereference the optional.
    ASSERT_TRUE(corp.has_value());
    EXPECT_EQ(corp->flow, Flow::kDevice);
    EXPECT_EQ(corp->clientId, "corp");
    EXPECT_FALSE(oauth::ProfileForHost(profiles, QStringLiteral("pop.broken.example"), 995).has_value());
    EXPECT_FALSE(oauth::ProfileForHost(profiles, QStringLiteral("pop.bad.example"), 995).has_value());
}

// Runs SaveClient and LoadProfiles against the same file, so the keys written by one must be those
// read by the other. The tenant ends up as a path segment only when Expand is called.
TEST_F(ProfileSettingsTest, TheTenantGoesIntoMicrosoftsUrls)
{
    const auto profiles = Load([](QSettings& s) {
        oauth::SaveClient(s, QStringLiteral("Microsoft"), QStringLiteral("my-app"), {}, QStringLiteral("contoso.example"));
    });
    const Profile ms = Find(profiles, "Microsoft");
    EXPECT_EQ(ms.clientId, "my-app");
    EXPECT_EQ(ms.Expand(ms.authorizeUrl), "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/authorize");
}

// An added profile that asks for a host a built-in profile serves.
struct TakenHostCase {
    const char* name;
    const char* builtInHosts; // "OAuth2-Google"'s Hosts, "" to leave them
    const char* hosts;        // the added profile's
    bool kept;
};

// A fixture of its own, since the parameter type differs from ProfileSettingsTest's and the test
// needs the list of skipped profiles that Load does not pass on.
class TakenHostTest : public ::testing::TestWithParam<TakenHostCase> {
protected:
    QTemporaryDir dir_;
};

// The added profile has both URLs of the browser flow, which leaves its hosts as the only reason
// to skip it. A skipped profile must be missing from the result and also reported, by name and
// with a host.
TEST_P(TakenHostTest, AnAddedProfileMayNotTakeABuiltInProfilesHost)
{
    const TakenHostCase& c = GetParam();
    std::vector<oauth::SkippedProfile> skipped;
    const QString path = dir_.filePath(QStringLiteral("quorvane.conf"));
    {
        QSettings s(path, QSettings::IniFormat);
        // "Aa" sorts before "Google": the order of the groups must not matter.
        s.beginGroup(QStringLiteral("OAuth2-Aa"));
        s.setValue(QStringLiteral("Hosts"), QLatin1String(c.hosts));
        s.setValue(QStringLiteral("AuthorizeUrl"), QStringLiteral("https://id.other.example/a"));
        s.setValue(QStringLiteral("TokenUrl"), QStringLiteral("https://id.other.example/t"));
        s.endGroup();
        // An empty string leaves the key unwritten, so Google keeps its built-in hosts. The slash
        // in the key names the group, the same as beginGroup with "Hosts" inside it.
        if (*c.builtInHosts != '\0')
            s.setValue(QStringLiteral("OAuth2-Google/Hosts"), QLatin1String(c.builtInHosts));
    }
    QSettings settings(path, QSettings::IniFormat);
    const auto profiles = oauth::LoadProfiles(settings, &skipped);
    EXPECT_EQ(Find(profiles, "Aa").name.isEmpty(), !c.kept);
    // Stops the test on a wrong count, so that skipped[0] below is never read from an empty list.
    ASSERT_EQ(skipped.size(), c.kept ? 0u : 1u);
    if (!c.kept) {
        EXPECT_EQ(skipped[0].name, "Aa");
        EXPECT_FALSE(skipped[0].host.isEmpty());
    }
}

// Hosts are reserved from both sources: those the file gives Google and the built-in ones, even
// after the file moves Google to pop.corp.example. Adding a port does not get round this, and one
// taken host among several drops the whole profile. The rule belongs to LoadProfiles:
// ProfileForHostTest pushes its Pinned profile into the list by hand and may use a Gmail host.
INSTANTIATE_TEST_SUITE_P(
    Hosts, TakenHostTest,
    ::testing::Values(TakenHostCase{"OwnHost", "", "pop.other.example", true},
                      TakenHostCase{"GmailsHost", "", "pop.gmail.com", false},
                      TakenHostCase{"GmailsHostOnAPort", "", "pop.gmail.com:1995", false},
                      TakenHostCase{"MicrosoftsHostAmongOthers", "", "pop.other.example outlook.office.com", false},
                      TakenHostCase{"AHostGivenToGoogleInTheFile", "pop.gmail.com pop.corp.example", "pop.corp.example",
                                    false},
                      TakenHostCase{"GmailsBuiltInHostEvenWhenTheFileMovesGoogle", "pop.corp.example",
                                    "pop.gmail.com", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct OriginCase {
    const char* url;
    const char* origin;
};

class OriginTest : public ::testing::TestWithParam<OriginCase> {};

// An origin is comparable as plain text because it has one spelling: scheme and host in lower
// case, the port written even when it is the default (443 for https, 80 for http), path and query
// dropped. URLs with a user name or with plain http to another machine give an empty string.
TEST_P(OriginTest, SchemeHostAndPortAlwaysWritten)
{
    EXPECT_EQ(oauth::OriginOf(QUrl(QLatin1String(GetParam().url))), QLatin1String(GetParam().origin));
}

INSTANTIATE_TEST_SUITE_P(Urls, OriginTest,
                         ::testing::Values(OriginCase{"https://Login.Example/a/token?x=1", "https://login.example:443"},
                                           OriginCase{"https://login.example:8443/t", "https://login.example:8443"},
                                           OriginCase{"HTTP://127.0.0.1/t", "http://127.0.0.1:80"},
                                           OriginCase{"http://[::1]:9/t", "http://[::1]:9"},
                                           OriginCase{"http://login.example/t", ""},
                                           OriginCase{"https://u:p@login.example/t", ""}));

// The second half puts the placeholder in the host, where the order shows: the tenant must be
// filled in before the origin is taken, or "corp" could not appear in it. Find returned a copy, so
// these changes leave the built-in profiles alone.
TEST(TokenOriginTest, IsTheExpandedTokenUrls)
{
    Profile ms = Find(oauth::BuiltInProfiles(), "Microsoft");
    EXPECT_EQ(ms.TokenOrigin(), "https://login.microsoftonline.com:443");
    ms.tokenUrl = QStringLiteral("https://{tenant}.id.example/t");
    ms.tenant = QStringLiteral("corp");
    EXPECT_EQ(ms.TokenOrigin(), "https://corp.id.example:443");
}

struct EndpointCase {
    const char* url;
    bool allowed;
};

class EndpointTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTest, HttpsOrLoopbackHttpOnly)
{
    EXPECT_EQ(oauth::IsAllowedEndpoint(QUrl(QLatin1String(GetParam().url))), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Urls, EndpointTest,
                         ::testing::Values(EndpointCase{"https://login.example/t", true},
                                           EndpointCase{"http://127.0.0.1:1/t", true},
                                           EndpointCase{"http://127.9.9.9/t", true},
                                           EndpointCase{"http://[::1]:5/t", true},
                                           EndpointCase{"http://LOCALHOST/t", true},
                                           EndpointCase{"http://login.example/t", false},
                                           EndpointCase{"http://127.0.0.1.evil.example/t", false},
                                           EndpointCase{"http://10.0.0.1/t", false},
                                           EndpointCase{"file:///etc/passwd", false},
                                           EndpointCase{"https:///nohost", false}));

} // namespace
