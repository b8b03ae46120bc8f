#include "mail/login.h"

#include "base/bytes.h"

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

bool BreaksCommandLine(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace mail
