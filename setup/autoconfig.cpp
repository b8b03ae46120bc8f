/*
 * Turns the bytes of an autoconfig file into at most one POP3 proposal. ReadAutoconfig refuses
 * oversized input, then a Reader streams through the XML once and collects incomingServer entries
 * as raw text, without judging them. Only afterwards is a pop3 entry checked and converted by
 * ProposalOf, and the lowest Rank wins. A parse error discards the whole file, while an unusable
 * server entry is merely passed over.
 */
#include "setup/autoconfig.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <optional>
#include <vector>

namespace setup {

namespace {

// The depth check runs before the new name is pushed, so 16 open elements are accepted and a 17th
// is refused; likewise element 5001 and server 33 end the parse with an error.
constexpr int kMaxDepth = 16;
constexpr int kMaxElements = 5000;
constexpr int kMaxServers = 32;
constexpr qsizetype kMaxFieldChars = 512;

struct Server {
    QString type, host, port, socketType, user;
    QStringList authentications;
};

struct Parsed {
    std::vector<Server> servers;
    bool sawClientConfig = false;
    QString error;
};

class Reader {
public:
    explicit Reader(const QByteArray& xml) : xml_(xml) {}
    Parsed Run();

private:
    bool Step();
    void OnStart();
    void OnText();
    bool Fail(const QString& why);

    QXmlStreamReader xml_;
    Parsed parsed_;
    // Names of the open elements, root first. Its size is the depth: 1 for clientConfig, 3 for
    // incomingServer, 4 for the fields inside it.
    QStringList path_;
    // Set only between the start and end tags of an incomingServer; OnText ignores text while it
    // is empty.
    std::optional<Server> current_;
    int elements_ = 0;
};

Parsed Reader::Run()
{
    while (!xml_.atEnd() && Step()) {
    }
    // The reader's own refusal takes precedence, then broken XML, and the missing root is reported
    // only when neither applies.
    if (parsed_.error.isEmpty() && xml_.hasError())
        parsed_.error = QStringLiteral("XML %1 (%2 行目)").arg(xml_.errorString()).arg(xml_.lineNumber());
    if (parsed_.error.isEmpty() && !parsed_.sawClientConfig)
        parsed_.error = QStringLiteral("clientConfig がありません");
    return parsed_;
}

bool Reader::Step()
{
    switch (xml_.readNext()) {
    case QXmlStreamReader::DTD:
        // Entities are a way to blow a small file up: a DTD is refused whole.
        return Fail(QStringLiteral("DTD は受け付けません"));
    case QXmlStreamReader::StartElement:
        if (++elements_ > kMaxElements || path_.size() >= kMaxDepth)
            return Fail(QStringLiteral("要素が多すぎるか深すぎます"));
        path_.append(xml_.name().toString());
        OnStart();
        return parsed_.error.isEmpty();
    case QXmlStreamReader::EndElement:
        // The closing element is still on the path here, so size 3 means the server itself is
        // ending, not one of its fields.
        if (path_.size() == 3 && current_) {
            parsed_.servers.push_back(*current_);
            current_.reset();
        }
        path_.removeLast();
        return true;
    case QXmlStreamReader::Characters:
        OnText();
        return parsed_.error.isEmpty();
    default:
        return true;
    }
}

void Reader::OnStart()
{
    if (path_.size() == 1) {
        if (path_[0] != QLatin1String("clientConfig"))
            Fail(QStringLiteral("clientConfig ではありません"));
        parsed_.sawClientConfig = true;
    }
    if (path_.size() == 3 && path_[1] == QLatin1String("emailProvider")
        && path_[2] == QLatin1String("incomingServer")) {
        if (parsed_.servers.size() >= kMaxServers)
            Fail(QStringLiteral("サーバーが多すぎます"));
        current_ = Server{};
        current_->type = xml_.attributes().value(QLatin1String("type")).toString();
    }
}

void Reader::OnText()
{
    if (!current_ || path_.size() != 4)
        return;
    const QString& field = path_[3];
    QString* target = nullptr;
    if (field == QLatin1String("hostname"))
        target = &current_->host;
    else if (field == QLatin1String("port"))
        target = &current_->port;
    else if (field == QLatin1String("socketType"))
        target = &current_->socketType;
    else if (field == QLatin1String("username"))
        target = &current_->user;
    if (target != nullptr) {
        // Appended, not assigned, because the XML reader may deliver one element's text in several
        // pieces; the limit therefore applies to the joined text.
        target->append(xml_.text());
        if (target->size() > kMaxFieldChars)
            Fail(QStringLiteral("%1 が長すぎます").arg(field));
    } else if (field == QLatin1String("authentication") && current_->authentications.size() < 16) {
        // Entries past the sixteenth are dropped without failing the file.
        current_->authentications.append(xml_.text().toString().trimmed());
    }
}

bool Reader::Fail(const QString& why)
{
    // The first reason is kept; later ones do not overwrite it. The constant false lets Step
    // return the call directly to stop Run.
    if (parsed_.error.isEmpty())
        parsed_.error = why;
    return false;
}

std::optional<Security> SecurityOf(const QString& socketType)
{
    const QString t = socketType.trimmed();
    if (t == QLatin1String("SSL"))
        return Security::kImplicitTls;
    if (t == QLatin1String("STARTTLS"))
        return Security::kStls;
    if (t == QLatin1String("plain"))
        return Security::kPlain;
    return std::nullopt;
}

// The first authentication this program can use; OAuth2 together with a
// password means either is possible.
std::optional<SignIn> SignInOf(const QStringList& authentications)
{
    const bool oauth = authentications.contains(QLatin1String("OAuth2"));
    // File order decides and unknown names are skipped: GSSAPI followed by password-cleartext
    // gives kPassword.
    for (const QString& a : authentications) {
        if (a == QLatin1String("password-cleartext") || a == QLatin1String("plain"))
            return oauth ? SignIn::kAppPasswordOrOAuth2 : SignIn::kPassword;
        if (a == QLatin1String("OAuth2"))
            return SignIn::kOAuth2;
        if (a == QLatin1String("password-encrypted") || a == QLatin1String("secure"))
            return SignIn::kApop;
    }
    return std::nullopt;
}

QString UserName(const QString& pattern, const Address& address)
{
    QString user = pattern.trimmed();
    user.replace(QLatin1String("%EMAILADDRESS%"), address.full);
    user.replace(QLatin1String("%EMAILLOCALPART%"), address.local);
    user.replace(QLatin1String("%EMAILDOMAIN%"), address.domain);
    // A percent sign left over means an unknown placeholder, such as %REALNAME%; blanks and
    // control characters (code 32 and below) are rejected as well.
    const bool bad = user.isEmpty() || user.contains(QLatin1Char('%')) || user.size() > 256
                     || std::any_of(user.begin(), user.end(), [](QChar c) { return c.unicode() <= 32; });
    return bad ? address.full : user;
}

std::optional<Proposal> ProposalOf(const Server& s, const Address& address)
{
    const std::optional<Security> security = SecurityOf(s.socketType);
    const std::optional<SignIn> signIn = SignInOf(s.authentications);
    const QString host = CleanHostName(s.host);
    bool portOk = false;
    // toUInt reports failure through portOk for empty or non-numeric text; the range check then
    // keeps the cast to quint16 from wrapping, as 65536 would become 0.
    const uint port = s.port.trimmed().toUInt(&portOk);
    if (!security || !signIn || host.isEmpty() || !portOk || port == 0 || port > 65535)
        return std::nullopt;
    Proposal p;
    p.host = host;
    p.port = static_cast<quint16>(port);
    p.security = *security;
    p.signIn = *signIn;
    p.loginMode = LoginModeFor(*security, *signIn);
    p.user = UserName(s.user, address);
    p.note = PlainWarning(*security, *signIn);
    return p;
}

int Rank(Security s) { return s == Security::kImplicitTls ? 0 : s == Security::kStls ? 1 : 2; }

} // namespace

AutoconfigResult ReadAutoconfig(const QByteArray& xml, const Address& address)
{
    // The result starts out as kMalformed, so the returns for a parse error or an empty server
    // list set only detail.
    AutoconfigResult result;
    if (xml.size() > kMaxAutoconfigBytes) {
        result.kind = AutoconfigResult::Kind::kTooLarge;
        return result;
    }
    const Parsed parsed = Reader(xml).Run();
    if (!parsed.error.isEmpty()) {
        result.detail = parsed.error;
        return result;
    }
    if (parsed.servers.empty()) {
        result.detail = QStringLiteral("incomingServer がありません");
        return result;
    }
    std::optional<Proposal> best;
    bool anyPop3 = false;
    for (const Server& s : parsed.servers) {
        if (s.type != QLatin1String("pop3"))
            continue;
        anyPop3 = true;
        std::optional<Proposal> p = ProposalOf(s, address);
        // Strictly less, so the earlier entry wins a tie: ranks 2, 1, 1 select the second server.
        if (p && (!best || Rank(p->security) < Rank(best->security)))
            best = std::move(p);
    }
    result.kind = best     ? AutoconfigResult::Kind::kPop3
                  : anyPop3 ? AutoconfigResult::Kind::kNoUsable
                            : AutoconfigResult::Kind::kNoPop3;
    if (best)
        result.proposal = std::move(*best);
    return result;
}

} // namespace setup
