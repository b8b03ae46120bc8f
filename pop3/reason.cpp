/*
 * Turns a failed step's Result into the Japanese sentence the user reads. Explain builds the
 * refused and timed-out sentences itself, since they need the server's answer or the idle time,
 * and takes the others from a table. Server text and system details both pass through ServerWords,
 * which limits their length and writes ASCII control characters out as hex.
 */
#include "pop3/reason.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include <unicode/utf8.h>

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
    {Failure::kOverDeadline, "サーバーとのやり取り全体が長すぎるため、打ち切りました。"},
};

} // namespace

std::string ServerWords(std::string_view text)
{
    // Each character, or each ill-formed sequence, counts as one.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // U8_NEXT counts in signed 32-bit offsets, so the length is clamped before the cast.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::string out;
    std::int32_t at = 0;
    for (std::size_t characters = 0; at < length; ++characters) {
        // Tested before the next character is read, so a text of exactly 300 characters ends the
        // loop without an ellipsis.
        if (characters == kMaxServerCharacters) {
            out += "…";
            break;
        }
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // An ill-formed sequence gives a negative c and is copied unchanged; a tab becomes the
        // four characters \x09.
        if (c >= 0 && (c < 0x20 || c == 0x7F)) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
            out += hex;
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        }
    }
    return out;
}

std::string Explain(const Result& r, int idleMs)
{
    if (r.failure == Failure::kRefused)
        return "サーバーの応答: " + ServerWords(r.serverText);
    // Whole seconds, rounded down: 2500 ms reads as 2.
    if (r.failure == Failure::kTimedOut)
        return "サーバーから " + std::to_string(idleMs / 1000) + " 秒間応答がありませんでした。";
    for (const Explanation& e : kExplanations)
        if (e.failure == r.failure)
            return e.text + ServerWords(r.detail);
    return {};
}

} // namespace pop3
