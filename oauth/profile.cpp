/*
 * Builds the list of sign-in profiles from two built-in ones and the settings groups whose names
 * start with "OAuth2-", and picks the profile for a server's host and port. A group is read
 * through the table in Fields(): a value passes CheckedText, then the field's own check, and only
 * the text that check returns reaches the profile; a refused value leaves the field as it was.
 * LoadProfiles changes the built-in profiles first, then adds the others whose hosts do not clash
 * with theirs. SaveClient writes under the same prefix and keys, so the next LoadProfiles reads
 * what it stored.
 */
#include "oauth/profile.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <functional>

#include "oauth/endpoint.h"

namespace oauth {

namespace {

const QString kGroupPrefix = QStringLiteral("OAuth2-");

Profile Microsoft()
{
    Profile p;
    p.name = QStringLiteral("Microsoft");
    p.hosts = {QStringLiteral("outlook.office365.com"), QStringLiteral("outlook.office.com")};
    // The URLs of both flows are filled in below, so a Flow of "browser" in the settings switches
    // this profile over with no other key.
    p.flow = Flow::kDevice;
    const QString base = QStringLiteral("https://login.microsoftonline.com/{tenant}/oauth2/v2.0/");
    p.authorizeUrl = base + QStringLiteral("authorize");
    p.tokenUrl = base + QStringLiteral("token");
    p.deviceUrl = base + QStringLiteral("devicecode");
    p.scope = QStringLiteral("https://outlook.office.com/POP.AccessAsUser.All offline_access");
    p.clientId = QStringLiteral(QUORVANE_MICROSOFT_CLIENT_ID);
    p.tenant = QStringLiteral("common");
    p.redirectHost = QStringLiteral("localhost");
    return p;
}

// Google's device sign-in refuses the mail scope, so there is no DeviceUrl.
Profile Google()
{
    Profile p;
    p.name = QStringLiteral("Google");
    p.hosts = {QStringLiteral("pop.gmail.com")};
    p.authorizeUrl = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    p.tokenUrl = QStringLiteral("https://oauth2.googleapis.com/token");
    p.scope = QStringLiteral("https://mail.google.com/");
    p.clientId = QStringLiteral(QUORVANE_GOOGLE_CLIENT_ID);
    p.clientSecret = QStringLiteral(QUORVANE_GOOGLE_CLIENT_SECRET);
    return p;
}

bool HasControlCharacter(const QString& text)
{
    // This category is U+0000 to U+001F and U+007F to U+009F. CheckedText trims first, so a line
    // break at the end of a value does no harm, while one inside refuses it.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The text of a settings value, or none when it is not text, is longer than
// `maxBytes` of UTF-8 or holds a control character.
std::optional<QString> CheckedText(const QVariant& value, qsizetype maxBytes)
{
    // In an INI file QSettings reads an unquoted value with commas as a string list, which is
    // refused here instead of being joined or cut.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    QString text = value.toString().trimmed();
    if (text.toUtf8().size() > maxBytes || HasControlCharacter(text))
        return std::nullopt;
    return text;
}

// Returns the spelling in `words`, not the one typed: "Device" comes back as "device", which the
// case-sensitive comparison in the Flow entry needs.
std::optional<QString> OneOf(const QString& text, const QStringList& words)
{
    for (const QString& word : words)
        if (text.compare(word, Qt::CaseInsensitive) == 0)
            return word;
    return std::nullopt;
}

// Braces are not valid in a strictly parsed URL, so the check runs on a probe with "common" in
// place of the placeholder. The text is returned with the placeholder still in it, because the
// tenant may be read later (its field comes after the URLs) and Expand fills it in at use.
std::optional<QString> CheckedUrl(const QString& text)
{
    QString probe = text;
    probe.replace(QLatin1String("{tenant}"), QLatin1String("common"));
    if (text.isEmpty() || !IsAllowedEndpoint(QUrl(probe, QUrl::StrictMode)))
        return std::nullopt;
    return text;
}

// Host names and ports as DNS and TCP allow them.
std::optional<QString> CheckedHosts(const QString& text)
{
    static const QRegularExpression kHost(QStringLiteral("^[a-z0-9.-]{1,253}(:[0-9]{1,5})?$"));
    const QStringList hosts = text.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (hosts.isEmpty() || hosts.size() > 32)
        return std::nullopt;
    for (const QString& host : hosts)
        if (!kHost.match(host).hasMatch())
            return std::nullopt;
    // One bad host refuses the whole list. Joining leaves exactly one blank between hosts, which
    // the Hosts entry relies on when it splits without skipping empty parts: "A.example
    // b.example:995" becomes "a.example b.example:995".
    return hosts.join(QLatin1Char(' '));
}

// Client IDs, secrets, tenants and scopes: printable ASCII without blanks
// (a scope's words are blank-separated).
std::optional<QString> CheckedToken(const QString& text, bool blanks)
{
    for (QChar c : text)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            if (!(blanks && c == QLatin1Char(' ')))
                return std::nullopt;
    // Empty text passes, so an empty ClientSecret in the settings clears a built-in one.
    // CheckedHosts, CheckedUrl and OneOf refuse empty text and so keep the earlier value.
    return text;
}

// One settings key and its way into a profile. `check` returns the normalised text or none, and
// `apply` may count on getting nothing but that text, so it does no checking of its own.
struct Field {
    const char* key;
    qsizetype maxBytes;
    std::function<std::optional<QString>(const QString&)> check;
    std::function<void(Profile&, const QString&)> apply;
};

// The member is a template argument, so that each string field gets a plain function that fits
// Field::apply.
template <QString Profile::*member>
void Set(Profile& p, const QString& value)
{
    p.*member = value;
}

const std::vector<Field>& Fields()
{
    static const std::vector<Field> fields = {
        {"Hosts", 4096, CheckedHosts,
         [](Profile& p, const QString& v) { p.hosts = v.split(QLatin1Char(' ')); }},
        {"Flow", 16, [](const QString& v) { return OneOf(v, {QStringLiteral("browser"), QStringLiteral("device")}); },
         [](Profile& p, const QString& v) { p.flow = v == QLatin1String("device") ? Flow::kDevice : Flow::kBrowser; }},
        {"AuthorizeUrl", 2048, CheckedUrl, Set<&Profile::authorizeUrl>},
        {"TokenUrl", 2048, CheckedUrl, Set<&Profile::tokenUrl>},
        {"DeviceUrl", 2048, CheckedUrl, Set<&Profile::deviceUrl>},
        {"Scope", 1024, [](const QString& v) { return CheckedToken(v, true); }, Set<&Profile::scope>},
        {"ClientId", 512, [](const QString& v) { return CheckedToken(v, false); }, Set<&Profile::clientId>},
        {"ClientSecret", 512, [](const QString& v) { return CheckedToken(v, false); }, Set<&Profile::clientSecret>},
        {"Tenant", 128, [](const QString& v) { return CheckedToken(v, false); }, Set<&Profile::tenant>},
        {"RedirectHost", 16,
         [](const QString& v) { return OneOf(v, {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}); },
         Set<&Profile::redirectHost>},
        {"Mechanism", 16,
         [](const QString& v) { return OneOf(v, {QStringLiteral("XOAUTH2"), QStringLiteral("OAUTHBEARER")}); },
         Set<&Profile::mechanism>},
    };
    return fields;
}

// Applies the group `settings` is in to `profile`, field by field.
void ApplyGroup(QSettings& settings, Profile& profile)
{
    for (const Field& field : Fields()) {
        const QVariant value = settings.value(QLatin1String(field.key));
        if (!value.isValid())
            continue;
        const std::optional<QString> text = CheckedText(value, field.maxBytes);
        if (!text)
            continue;
        if (const std::optional<QString> good = field.check(*text))
            field.apply(profile, *good);
    }
}

// ProfileForHost could never find a profile without hosts, and a profile lacking the URLs of its
// own flow has nowhere to sign in.
bool IsUsable(const Profile& p)
{
    return !p.hosts.isEmpty() && p.Supports(p.flow);
}

// Group names are kept to letters, digits, '-' and '_', as the window shows them.
bool IsProfileName(const QString& name)
{
    static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return kName.match(name).hasMatch();
}

// Reads group "OAuth2-<Name>": a change to the built-in profile of that name
// in `builtIn`, or a usable profile of its own into `added`.
void ReadGroup(QSettings& settings, const QString& group, std::vector<Profile>& builtIn, std::vector<Profile>& added)
{
    if (!group.startsWith(kGroupPrefix) || !IsProfileName(group.mid(kGroupPrefix.size())))
        return;
    const QString name = group.mid(kGroupPrefix.size());
    // Names are compared with case: "OAuth2-google" does not change the built-in "Google" but
    // describes a profile of its own, which must then bring its own hosts and URLs.
    auto known = std::find_if(builtIn.begin(), builtIn.end(), [&](const Profile& p) { return p.name == name; });
    // Works on a copy, so that known->flow still holds the earlier flow further down: a Google
    // group that sets Flow to "device" without a DeviceUrl falls back to it and keeps its other
    // changes.
    Profile profile = known != builtIn.end() ? *known : Profile{};
    profile.name = name;
    settings.beginGroup(group);
    ApplyGroup(settings, profile);
    settings.endGroup();
    if (known != builtIn.end()) {
        // A built-in profile keeps a flow it has the URLs for.
        if (!profile.Supports(profile.flow))
            profile.flow = known->flow;
        *known = profile;
    } else if (IsUsable(profile))
        added.push_back(profile);
}

// "host" of "host" or "host:port".
QString HostName(const QString& hostAndPort) { return hostAndPort.section(QLatin1Char(':'), 0, 0); }

QSet<QString> HostNames(const std::vector<Profile>& profiles)
{
    QSet<QString> names;
    for (const Profile& p : profiles)
        for (const QString& host : p.hosts)
            names.insert(HostName(host));
    return names;
}

// The first host of `profile` that is among `taken`, if any.
std::optional<QString> TakenHost(const Profile& profile, const QSet<QString>& taken)
{
    // Ports are ignored on both sides, so "pop.gmail.com:995" counts as taken when a built-in
    // profile serves "pop.gmail.com". Otherwise the entry with a port would win over the built-in
    // one in ProfileForHost.
    for (const QString& host : profile.hosts)
        if (taken.contains(HostName(host)))
            return host;
    return std::nullopt;
}

} // namespace

QString Profile::Expand(const QString& url) const
{
    QString out = url;
    return out.replace(QLatin1String("{tenant}"), tenant.isEmpty() ? QStringLiteral("common") : tenant);
}

// Both flows end at the token URL, so without it neither is possible; beyond that each flow needs
// only its own starting URL.
bool Profile::Supports(Flow wanted) const
{
    if (tokenUrl.isEmpty())
        return false;
    return wanted == Flow::kDevice ? !deviceUrl.isEmpty() : !authorizeUrl.isEmpty();
}

QString Profile::TokenOrigin() const { return OriginOf(QUrl(Expand(tokenUrl), QUrl::StrictMode)); }

std::vector<Profile> BuiltInProfiles() { return {Microsoft(), Google()}; }

std::vector<Profile> LoadProfiles(QSettings& settings, std::vector<SkippedProfile>* skipped)
{
    std::vector<Profile> profiles = BuiltInProfiles();
    // Built-in groups first, so that an added profile is checked against the
    // hosts they serve as changed, whatever order the groups come in.
    std::vector<Profile> added;
    for (const QString& group : settings.childGroups())
        ReadGroup(settings, group, profiles, added);
    // The union of the hosts as built in and as changed by the settings. A group that moves Google
    // to another host therefore does not free "pop.gmail.com" for an added profile, and the new
    // host is taken too.
    const QSet<QString> builtInHosts = HostNames(BuiltInProfiles()) | HostNames(profiles);
    for (Profile& profile : added) {
        if (const std::optional<QString> taken = TakenHost(profile, builtInHosts)) {
            if (skipped != nullptr)
                skipped->push_back({profile.name, *taken});
            continue;
        }
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

void SaveClient(QSettings& settings, const QString& name, const QString& clientId, const QString& clientSecret,
                const QString& tenant)
{
    settings.beginGroup(kGroupPrefix + name);
    const std::pair<const char*, QString> values[] = {
        {"ClientId", clientId.trimmed()}, {"ClientSecret", clientSecret.trimmed()}, {"Tenant", tenant.trimmed()}};
    for (const auto& [key, value] : values) {
        // An empty value removes the key instead of storing empty text, which ApplyGroup would
        // apply over the built-in value. With the key gone, the built-in one holds again.
        if (value.isEmpty())
            settings.remove(QLatin1String(key));
        else
            settings.setValue(QLatin1String(key), value);
    }
    settings.endGroup();
}

std::optional<Profile> ProfileForHost(const std::vector<Profile>& profiles, const QString& host,
                                      std::uint16_t port)
{
    // Profile hosts are in lower case, both the built-in ones and those from CheckedHosts, so
    // lowering the name here is enough for an exact match.
    const QString name = host.trimmed().toLower();
    const QString withPort = name + QLatin1Char(':') + QString::number(port);
    // All profiles are searched for the host with its port before any is searched for the bare
    // host. For "pop.example.org" and port 995, a later profile listing "pop.example.org:995" wins
    // over an earlier one listing "pop.example.org"; between equal entries the earlier profile
    // wins.
    for (const QString& wanted : {withPort, name})
        for (const Profile& p : profiles)
            if (p.hosts.contains(wanted))
                return p;
    return std::nullopt;
}

} // namespace oauth
