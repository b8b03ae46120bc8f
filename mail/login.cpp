/*
 * Works out the parts of a POP3 login that need no connection: the APOP digest and the port, the
 * identity of an account, and what an answer means for the stored secret and for the user. A
 * refused status line goes through ResponseCode to MeaningOf, and the table row found there serves
 * both LoginOutcomeOf and ResponseCodeWords, so the verdict and the words agree. The functions
 * keep no state between calls; their lookups run over constant tables, where the first matching
 * row wins.
 */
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
    // Searched after the cut at "<", so an earlier ">" is not taken: "a> <1@h> hi" gives "<1@h>".
    if (const auto close = ts.find('>'); close != std::string_view::npos)
        ts = ts.substr(0, close + 1);
    return std::string(ts);
}

std::string ApopDigest(std::string_view timeStamp, std::string_view password)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int mdLength = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Each EVP call returns 1 on success, and the chain stops at the first failure, so a null
    // context is never used. The time stamp must go in before the password, since APOP hashes them
    // in that order.
    const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1
        && EVP_DigestUpdate(ctx, timeStamp.data(), timeStamp.size()) == 1
        && EVP_DigestUpdate(ctx, password.data(), password.size()) == 1
        && EVP_DigestFinal_ex(ctx, md.data(), &mdLength) == 1;
    EVP_MD_CTX_free(ctx); // also wipes the digest state
    // An empty string marks failure; a finished digest always has digits.
    if (!ok)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * mdLength);
    // MD5 gives 16 bytes, hence 32 digits. The high half of a byte comes first: 0x3A becomes "3a".
    for (unsigned int i = 0; i < mdLength; ++i) {
        hex.push_back(kHex[md[i] >> 4]);
        hex.push_back(kHex[md[i] & 0x0F]);
    }
    return hex;
}

std::uint16_t PortFromText(std::string_view text, std::uint16_t defaultPort)
{
    std::string_view digits = base::TrimControls(text);
    // std::from_chars accepts a leading "-" but not a "+", so "+995" needs its sign removed here.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::int32_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // Digits must reach the end of the text: "995x", an empty field and a number beyond 32 bits
    // all give the default port.
    if (digits.empty() || ec != std::errc() || ptr != end)
        return defaultPort;
    // Going through the unsigned type makes the cut well defined for negative numbers too: 65537
    // becomes 1, and -1 becomes 65535.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
}

namespace {

struct ProviderHint {
    std::string_view domain;
    RunText text;
};
constexpr RunText kGmailHint = RunText::kGmailHint;
constexpr RunText kMicrosoftHint = RunText::kMicrosoftHint;

// Domains are written without a leading dot, because IsInDomain checks for the dot itself.
constexpr ProviderHint kProviderHints[] = {
    {"gmail.com", kGmailHint},         {"googlemail.com", kGmailHint}, {"office365.com", kMicrosoftHint},
    {"outlook.com", kMicrosoftHint},   {"hotmail.com", kMicrosoftHint}, {"live.com", kMicrosoftHint},
};

// True when `host` is `domain` or a name under it ("pop.gmail.com").
bool IsInDomain(std::string_view host, std::string_view domain)
{
    // A fully qualified name may end in a dot; "pop.gmail.com." must match as "pop.gmail.com"
    // does.
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    // The size test comes first, as the subtraction would wrap around for a host shorter than the
    // domain.
    if (host.size() < domain.size()
        || !base::EqualsIgnoreAsciiCase(host.substr(host.size() - domain.size()), domain))
        return false;
    // The byte before the suffix must be a dot, so "pop.gmail.com" matches but "notgmail.com" does
    // not. Equal lengths are settled first, as there is then no byte before it.
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

} // namespace

std::string LoginRefusalHints(std::string_view host, bool apop, std::string_view greeting)
{
    std::string hints;
    if (apop && greeting.find('<') == std::string_view::npos)
        hints += "\n" + std::string(Words(RunText::kApopWithoutTimeStamp));
    for (const ProviderHint& h : kProviderHints)
        if (IsInDomain(host, h.domain)) {
            hints += "\n";
            hints += Words(h.text);
            // At most one provider hint is added.
            break;
        }
    return hints;
}

AccountId AccountKey(const Account& account)
{
    std::string host = account.host;
    // Only the host is folded. The user id keeps its case, so two spellings of it are two
    // different accounts.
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
// Codes must be in upper case here, since ResponseCode upper-cases what it is compared with. Only
// AUTH blames the secret.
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
    // A row also covers its subcodes after a slash: "AUTH/X" finds "AUTH", while "AUTHX" finds
    // nothing. The index is in range because a code that starts with the row's code without
    // equalling it is longer.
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
    // The bracket must open the text after "-ERR"; one further on is just part of the message.
    // This also makes `close` at least 1, so the length below cannot wrap: in "[IN-USE] busy" it
    // is 7, and six characters are taken.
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
    // A refused USER says nothing of a password that was not sent yet, and an APOP without a time
    // stamp would be refused with the right password too.
    if (r.failure != pop3::Failure::kRefused || step == LoginStep::kUser || step == LoginStep::kApopWithoutTimeStamp)
        return LoginOutcome::kFailed;
    const CodeMeaning* meaning = MeaningOf(r.serverText);
    // A known code other than AUTH, such as IN-USE, clears the secret. No code or an unknown one
    // falls through and counts against it.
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
    // Only a real refusal blames the token; a time-out or a lost connection has returned above
    // with the transport's reason alone.
    std::string reason(Words(RunText::kTokenExpired));
    if (!status.empty())
        reason += "\n認証サーバーの状態: " + ServerWords(status);
    return reason + "\n" + Reason(r, idleMs);
}

std::string TokenModeReason()
{
    return std::string(Words(RunText::kTokenMode));
}

namespace {

// The capabilities that speak of the mailbox's limits, and how to say them;
// %n stands for the number the server gives.
struct NoticeLine {
    pop3::Capabilities::LimitKind kind;
    std::string_view words;
    std::string_view wordsForZero; // "" when zero is said as any number
};
// Each `words` must contain "%n", because NoticeFor replaces it without checking that it was
// found.
constexpr NoticeLine kNoticeLines[] = {
    {pop3::Capabilities::LimitKind::kLoginDelay, "このサーバーでは、次のログインまで %n 秒あける必要があります。", ""},
    {pop3::Capabilities::LimitKind::kExpire, "このサーバーは、受信したメールを %n 日後に削除します。",
     "このサーバーは、受信したメールをすぐに削除します。"},
};

std::string NoticeFor(const pop3::Capabilities::Limit& limit)
{
    for (const NoticeLine& l : kNoticeLines)
        if (l.kind == limit.kind) {
            // "EXPIRE 0" has its own sentence, while a login delay of 0 goes through the ordinary
            // one.
            if (limit.value == 0 && !l.wordsForZero.empty())
                return std::string(l.wordsForZero);
            std::string words(l.words);
            return words.replace(words.find("%n"), 2, std::to_string(limit.value));
        }
    return {};
}

} // namespace

std::optional<std::string> CapabilityNotice(const pop3::Capabilities& capabilities)
{
    std::string notice;
    // A limit without a row gives an empty line and is skipped, so no stray blank gets between the
    // sentences.
    for (const pop3::Capabilities::Limit& limit : capabilities.limits)
        if (std::string line = NoticeFor(limit); !line.empty())
            notice += (notice.empty() ? "" : " ") + line;
    if (notice.empty())
        return std::nullopt;
    return notice;
}

std::chrono::seconds CapabilityLoginDelay(const pop3::Capabilities& capabilities)
{
    // Bounded well below overflow; the schedule bounds it again.
    constexpr std::uint64_t kMaxSeconds = 7 * 24 * 3600;
    // Cut to 604800 seconds while still unsigned, so the cast to long below cannot overflow
    // whatever number the server sends.
    const std::uint64_t seconds = std::min(capabilities.LoginDelaySeconds().value_or(0), kMaxSeconds);
    return std::chrono::seconds(static_cast<long>(seconds));
}

void NoticeCapabilities(Run& run, const pop3::Capabilities& capabilities)
{
    if (const auto notice = CapabilityNotice(capabilities))
        run.ServerNotice(*notice, CapabilityLoginDelay(capabilities));
}

bool BreaksCommandLine(std::string_view text)
{
    // The length is given explicitly, because the NUL in the literal would otherwise end the set
    // after CR and LF.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace mail
