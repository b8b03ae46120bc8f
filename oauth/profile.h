#pragma once
// Provider profiles: where and how a mailbox's host signs in with OAuth2.
// Two are built in (Microsoft, Google); the settings file may change a field
// of either, or add a profile, in a group "OAuth2-<Name>":
//
//   Hosts        blank-separated "host" or "host:port" the profile serves
//   Flow         browser | device
//   AuthorizeUrl TokenUrl DeviceUrl   https, or http to a loopback host
//   Scope ClientId ClientSecret Tenant
//   RedirectHost 127.0.0.1 | localhost
//   Mechanism    XOAUTH2 | OAUTHBEARER
//
// A bad value (too long, a control character, not one of the words above, a
// URL that is neither https nor loopback http) is ignored on its own; the
// other fields still apply.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace oauth {

enum class Flow { kBrowser, kDevice };

struct Profile {
    QString name;          // "Microsoft", "Google", or the settings group's tail
    QStringList hosts;     // lower case, "host" or "host:port"
    Flow flow = Flow::kBrowser;
    QString authorizeUrl;  // may hold "{tenant}"
    QString tokenUrl;
    QString deviceUrl;     // empty: no device sign-in
    QString scope;
    QString clientId;      // empty: the person has to enter one
    QString clientSecret;  // sent when not empty (Google's desktop clients have one)
    QString tenant;        // replaces "{tenant}" in the URLs
    QString redirectHost = QStringLiteral("127.0.0.1");
    QString mechanism = QStringLiteral("XOAUTH2");

    bool operator==(const Profile&) const = default;

    // `url` with "{tenant}" replaced.
    QString Expand(const QString& url) const;
    // True when the profile can sign in with `flow` (its URLs are there).
    bool Supports(Flow flow) const;
    // OriginOf the token URL (tenant expanded): what its refresh tokens are
    // bound to. Empty when the URL is not allowed.
    QString TokenOrigin() const;
};

// The two built-in profiles, with the client IDs the build was given.
std::vector<Profile> BuiltInProfiles();

// An added profile left out because a built-in profile serves one of its
// hosts (compared without the port): the settings file may not hand a
// provider's mailboxes to another sign-in server.
struct SkippedProfile {
    QString name;
    QString host; // the host it asked for, as written
};

// The built-in profiles changed, and others added, by the "OAuth2-*" groups of
// `settings`. An added profile without hosts or without the URLs of its flow
// is left out; one for a host a built-in profile serves (as built or as
// changed) is left out too, and listed in `skipped` when given.
std::vector<Profile> LoadProfiles(QSettings& settings, std::vector<SkippedProfile>* skipped = nullptr);

// Writes the person's own client (ID, secret, tenant) for profile `name`;
// an empty value removes the key, so the built-in one applies again.
void SaveClient(QSettings& settings, const QString& name, const QString& clientId, const QString& clientSecret,
                const QString& tenant);

// The profile that serves `host` (compared without case) on `port`: one that
// lists "host:port", else one that lists "host"; none when no profile does.
std::optional<Profile> ProfileForHost(const std::vector<Profile>& profiles, const QString& host,
                                      std::uint16_t port);

} // namespace oauth
