#include "pop3/reason.h"

#include <cstdio>

namespace pop3 {

namespace {

constexpr std::size_t kMaxServerCharacters = 300;

struct Explanation {
    Failure failure;
    const char* text; // followed by the detail when there is one
};

constexpr Explanation kExplanations[] = {
    {Failure::kTooSlow, "サーバーの応答が遅すぎるため、打ち切りました。"},
    {Failure::kClosed, "サーバーが接続を閉じました。"},
    {Failure::kReceiveFailed, "受信できませんでした: "},
    {Failure::kSendFailed, "コマンドを送れませんでした: "},
    {Failure::kTooLong, "サーバーの応答が長すぎるため、打ち切りました。"},
    {Failure::kOutOfStep, "サーバーとのやり取りが途中で切れています。"},
    {Failure::kLookUp, "サーバー名が見つかりません: "},
    {Failure::kSocket, "ソケットを作れません: "},
    {Failure::kConnect, "接続できません: "},
    {Failure::kTls, ""},
};

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

} // namespace

std::string ServerWords(std::string_view text)
{
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!IsContinuationByte(c) && ++characters > kMaxServerCharacters) {
            out += "…";
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Explain(const Result& r, int idleMs)
{
    if (r.failure == Failure::kRefused)
        return "サーバーの応答: " + ServerWords(r.serverText);
    if (r.failure == Failure::kTimedOut)
        return "サーバーから " + std::to_string(idleMs / 1000) + " 秒間応答がありませんでした。";
    for (const Explanation& e : kExplanations)
        if (e.failure == r.failure)
            return e.text + ServerWords(r.detail);
    return {};
}

} // namespace pop3
