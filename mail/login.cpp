#include "mail/login.h"

#include "base/bytes.h"

#include <string>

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
    "Gmail では、2 段階認証プロセスを有効にして作ったアプリ パスワードを、TLS と USER/PASS"
    "（「POP3（SSL）サーバーに、平文でログイン」）で使います。";
constexpr std::string_view kMicrosoftHint =
    "Microsoft のアカウントの POP は OAuth2 によるサインインしか受け付けません。"
    "このプログラムはまだ OAuth2 に対応していません。";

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

bool BreaksCommandLine(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace mail
