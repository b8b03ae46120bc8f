#include "mail/login.h"

#include "base/bytes.h"
#include "mail/messages.h"

#include <string>

#include <algorithm>
#include <array>
#include <charconv>

#include <openssl/evp.h>

namespace mail {

std::string ApopTimeStamp(std::string_view greeting)
{
    std::string_view ts = greeting;
    if (const auto open = ts.find('<'); open != std::string_view::npos)
        ts.remove_prefix(open);
    if (const auto close = ts.find('>'); close != std::string_view::npos)
        ts = ts.substr(0, close + 1);
    return std::string(ts);
}

std::string ApopDigest(std::string_view timeStamp, std::string_view password)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int mdLength = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1
        && EVP_DigestUpdate(ctx, timeStamp.data(), timeStamp.size()) == 1
        && EVP_DigestUpdate(ctx, password.data(), password.size()) == 1
        && EVP_DigestFinal_ex(ctx, md.data(), &mdLength) == 1;
    EVP_MD_CTX_free(ctx); // also wipes the digest state
    if (!ok)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * mdLength);
    for (unsigned int i = 0; i < mdLength; ++i) {
        hex.push_back(kHex[md[i] >> 4]);
        hex.push_back(kHex[md[i] & 0x0F]);
    }
    return hex;
}

std::uint16_t PortFromText(std::string_view text, std::uint16_t defaultPort)
{
    std::string_view digits = base::TrimControls(text);
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::int32_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || ec != std::errc() || ptr != end)
        return defaultPort;
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
}

namespace {

struct ProviderHint {
    std::string_view domain;
    std::string_view text;
};

constexpr std::string_view kGmailHint =
    "Gmail では「ブラウザでサインイン…」で Google アカウントにサインインしてください"
    "（TLS と USER/PASS の「POP3（SSL）サーバーに、平文でログイン」で使います）。"
    "2 段階認証プロセスを有効にして作ったアプリ パスワードも使えます。";
constexpr std::string_view kMicrosoftHint =
    "Microsoft のアカウントの POP は OAuth2 によるサインインしか受け付けません。"
    "「ブラウザでサインイン…」で Microsoft アカウントにサインインしてください"
    "（「POP3（SSL）サーバーに、平文でログイン」で使います）。";

constexpr ProviderHint kProviderHints[] = {
    {"gmail.com", kGmailHint},         {"googlemail.com", kGmailHint}, {"office365.com", kMicrosoftHint},
    {"outlook.com", kMicrosoftHint},   {"hotmail.com", kMicrosoftHint}, {"live.com", kMicrosoftHint},
};

// True when `host` is `domain` or a name under it ("pop.gmail.com").
bool IsInDomain(std::string_view host, std::string_view domain)
{
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.size() < domain.size()
        || !base::EqualsIgnoreAsciiCase(host.substr(host.size() - domain.size()), domain))
        return false;
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

} // namespace

std::string LoginRefusalHints(std::string_view host, bool apop, std::string_view greeting)
{
    std::string hints;
    if (apop && greeting.find('<') == std::string_view::npos)
        hints += "\nこのサーバーの挨拶には APOP の時刻印がありません（APOP に対応していません）。"
                 "「POP3（SSL）サーバーに、平文でログイン」を使ってください。";
    for (const ProviderHint& h : kProviderHints)
        if (IsInDomain(host, h.domain)) {
            hints += "\n";
            hints += h.text;
            break;
        }
    return hints;
}

AccountId AccountKey(const Account& account)
{
    std::string host = account.host;
    std::transform(host.begin(), host.end(), host.begin(), base::AsciiLower);
    return {std::move(host), account.port, account.user};
}

std::string AccountKeyText(const Account& account)
{
    const AccountId id = AccountKey(account);
    return id.user + "@" + id.host + ":" + std::to_string(id.port);
}

namespace {

// What each response code of RFC 2449 and RFC 3206 means for a login, and
// the line that says it. A code not listed is ignored, as RFC 2449 asks:
// the answer is then a plain error.
struct CodeMeaning {
    std::string_view code;
    bool secretWrong; // the password or token itself was refused
    std::string_view words;
};
constexpr CodeMeaning kCodeMeanings[] = {
    {"AUTH", true, "ユーザー ID かパスワード（またはサインイン）が正しくありません。"},
    {"IN-USE", false, "メールボックスは他のプログラムが使用中です。そのプログラムを終えてから、もう一度試してください。"},
    {"LOGIN-DELAY", false, "前回のログインから間がないため、サーバーがログインを断りました。時間をおいてから試してください。"},
    {"SYS/TEMP", false, "サーバーに一時的な障害が起きています。しばらくしてから、もう一度試してください。"},
    {"SYS/PERM", false, "サーバーに障害が起きています。パスワードの問題ではありません。サーバーの管理者に問い合わせてください。"},
};

const CodeMeaning* MeaningOf(std::string_view statusLine)
{
    const std::string code = ResponseCode(statusLine);
    for (const CodeMeaning& m : kCodeMeanings)
        if (code == m.code || (code.starts_with(m.code) && code[m.code.size()] == '/'))
            return &m;
    return nullptr;
}

} // namespace

std::string ResponseCode(std::string_view statusLine)
{
    if (!base::StartsWithIgnoreAsciiCase(statusLine, "-ERR"))
        return {};
    std::string_view rest = base::TrimControls(statusLine.substr(4));
    const std::size_t close = rest.find(']');
    if (rest.empty() || rest.front() != '[' || close == std::string_view::npos)
        return {};
    std::string code(rest.substr(1, close - 1));
    std::transform(code.begin(), code.end(), code.begin(), base::AsciiUpper);
    return code;
}

LoginOutcome LoginOutcomeOf(const pop3::Result& r, LoginStep step)
{
    if (r)
        return LoginOutcome::kAccepted;
    if (r.failure != pop3::Failure::kRefused || step == LoginStep::kUser || step == LoginStep::kApopWithoutTimeStamp)
        return LoginOutcome::kFailed;
    const CodeMeaning* meaning = MeaningOf(r.serverText);
    if (meaning != nullptr && !meaning->secretWrong)
        return LoginOutcome::kFailed;
    return step == LoginStep::kToken ? LoginOutcome::kTokenRefused : LoginOutcome::kRefused;
}

std::string ResponseCodeWords(std::string_view statusLine)
{
    const CodeMeaning* meaning = MeaningOf(statusLine);
    return meaning != nullptr ? std::string(meaning->words) : std::string();
}

std::string TokenRefusalReason(const pop3::Result& r, std::string_view status, int idleMs)
{
    if (r.failure != pop3::Failure::kRefused)
        return Reason(r, idleMs);
    std::string reason = "サインインの有効期限が切れたか、取り消されています。「ブラウザでサインイン…」でもう一度サインインしてください。";
    if (!status.empty())
        reason += "\n認証サーバーの状態: " + ServerWords(status);
    return reason + "\n" + Reason(r, idleMs);
}

std::string TokenModeReason()
{
    return "ブラウザでのサインインは「POP3（SSL）サーバーに、平文でログイン」でだけ使えます。"
           "ログイン方法を切り替えてください。";
}

namespace {

// The capabilities that speak of the mailbox's limits, and how to say them;
// %n stands for the number the server gives.
struct NoticeLine {
    std::string_view capability;
    std::string_view words;
};
constexpr NoticeLine kNoticeLines[] = {
    {"LOGIN-DELAY", "このサーバーでは、次のログインまで %n 秒あける必要があります。"},
    {"EXPIRE", "このサーバーは、受信したメールを %n 日後に削除します。"},
};

// A capability line's name and plain-number argument; nullopt when it has
// no argument or the argument is not a plain number ("EXPIRE NEVER").
struct NumberedCapability {
    std::string_view name;
    unsigned long n;
};
std::optional<NumberedCapability> NumberedOf(std::string_view line)
{
    line = base::TrimControls(line);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string_view value = base::TrimControls(line.substr(blank + 1));
    const std::string_view number = value.substr(0, value.find(' '));
    unsigned long n = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return NumberedCapability{line.substr(0, blank), n};
}

// The line for one capability line, or "" when it is not one of the table's
// or its argument is not a plain number ("EXPIRE NEVER" says no limit).
std::string NoticeFor(std::string_view line)
{
    const std::optional<NumberedCapability> cap = NumberedOf(line);
    if (!cap)
        return {};
    for (const NoticeLine& l : kNoticeLines)
        if (base::EqualsIgnoreAsciiCase(cap->name, l.capability)) {
            std::string words(l.words);
            words.replace(words.find("%n"), 2, std::to_string(cap->n));
            return cap->n == 0 && l.capability == "EXPIRE" ? "このサーバーは、受信したメールをすぐに削除します。" : words;
        }
    return {};
}

} // namespace

std::optional<std::string> CapabilityNotice(const base::TextLines& capa)
{
    std::string notice;
    for (std::size_t i = 1; i + 1 < capa.Count(); ++i)
        if (std::string line = NoticeFor(capa[i]); !line.empty())
            notice += (notice.empty() ? "" : " ") + line;
    if (notice.empty())
        return std::nullopt;
    return notice;
}

std::chrono::seconds CapabilityLoginDelay(const base::TextLines& capa)
{
    // Bounded well below overflow; the schedule bounds it again.
    constexpr unsigned long kMaxSeconds = 7 * 24 * 3600;
    for (std::size_t i = 1; i + 1 < capa.Count(); ++i)
        if (const auto cap = NumberedOf(capa[i]); cap && base::EqualsIgnoreAsciiCase(cap->name, "LOGIN-DELAY"))
            return std::chrono::seconds(static_cast<long>(std::min(cap->n, kMaxSeconds)));
    return std::chrono::seconds{0};
}

void NoticeCapabilities(Run& run, const base::TextLines& capa)
{
    if (const auto notice = CapabilityNotice(capa))
        run.ServerNotice(*notice, CapabilityLoginDelay(capa));
}

bool BreaksCommandLine(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace mail
