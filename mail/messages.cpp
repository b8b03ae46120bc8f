/*
 * Turns steps, failure kinds and TLS facts into the Japanese sentences the user reads, by looking
 * them up in constant tables. FailureLabel gives the first line of a report and Reason what stands
 * below it: a refusal, a time-out and a TLS failure are built from the result's own fields, the
 * other kinds from a table row plus the detail. Words from outside, such as the server's answer or
 * a certificate's names, go through ServerWords on their way out of Reason. StepText and Words
 * give an empty text for a value without a row.
 */
#include "mail/messages.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <utility>

#include <unicode/utf8.h>

namespace mail {

namespace {

using pop3::Failure;
using pop3::Step;
using pop3::TlsFact;

// Counted in characters, not bytes, so Japanese text gets the same room as ASCII.
constexpr std::size_t kMaxServerCharacters = 300;

struct StepStatus {
    Step step;
    std::string_view text;
};

// Only the cipher row is a prefix; StepText completes it with the detail and returns the others as
// they stand.
constexpr StepStatus kStepStatuses[] = {
    {Step::kTlsInit, "SSL の初期化"},
    {Step::kStart, "ソケット通信を開始"},
    {Step::kLookUp, "サーバー名で接続先を探します"},
    {Step::kConnect, "サーバーに接続します"},
    {Step::kTlsConnect, "Connecting (SSL)"},
    {Step::kCipher, "SSL暗号化の種類: "}, // the cipher's name follows
    {Step::kDisconnect, "サーバーとの接続終了"},
    {Step::kEnd, "ソケット通信を終了"},
};

// Serves two tables: in kFailureReasons `reason` is the line below the label, in kFailureLabels it
// is the label itself.
struct FailureText {
    Failure failure;
    std::string_view reason; // followed by the detail when there is one
};

// kRefused and kTimedOut are built with their facts in Reason(); kTls by the
// TLS table; kCancelled has no reason.
constexpr FailureText kFailureReasons[] = {
    {Failure::kTooSlow, "サーバーの応答が遅すぎるため、打ち切りました。"},
    {Failure::kClosed, "サーバーが接続を閉じました。"},
    {Failure::kReceiveFailed, "受信できませんでした: "},
    {Failure::kSendFailed, "コマンドを送れませんでした: "},
    {Failure::kTooLong, "サーバーの応答が長すぎるため、打ち切りました。"},
    {Failure::kOutOfStep, "サーバーとのやり取りが途中で切れています。"},
    {Failure::kLookUp, "サーバー名が見つかりません: "},
    {Failure::kSocket, "ソケットを作れません: "},
    {Failure::kConnect, "接続できません: "},
    {Failure::kOverDeadline, "サーバーとのやり取り全体が長すぎるため、打ち切りました。"},
};

// Failures whose step the transport leaves unnamed.
constexpr FailureText kFailureLabels[] = {
    {Failure::kTlsUnavailable, "OpenSSL が利用できません"},
};

// Which of the TLS facts fill %1 and %2 of a reason.
enum class Fields { kNone, kIssuer, kNames, kDates, kDetail };

// `fields` must agree with the marks in `text`: a mark that the chosen fields do not fill stays
// visible to the user.
struct TlsText {
    TlsFact fact;
    std::string_view text;
    Fields fields;
};

constexpr std::string_view kUntrusted = "サーバーの証明書は、信頼された認証局の署名を受けていません。発行者: %1";
// %1 takes the names in the certificate and %2 the host, in the order Fields::kNames passes them.
constexpr std::string_view kMismatch = "証明書の名前が接続先と一致しません。証明書の名前: %1 / 入力したサーバー名: %2";

// One row for each fact that has a sentence of its own. A fact without a row falls back to the
// result's plain detail in TlsReason.
constexpr TlsText kTlsReasons[] = {
    {TlsFact::kSelfSigned, "サーバーの証明書は自己署名で、信頼された認証局の署名を受けていません。発行者: %1", Fields::kIssuer},
    {TlsFact::kSelfSignedCa, "サーバーの証明書は、信頼された認証局の署名を受けていません（自己署名の認証局）。発行者: %1", Fields::kIssuer},
    {TlsFact::kUntrustedIssuer, kUntrusted, Fields::kIssuer},
    {TlsFact::kNameMismatch, kMismatch, Fields::kNames},
    {TlsFact::kExpired, "サーバーの証明書は有効期限が切れています。有効期間: %1 ～ %2", Fields::kDates},
    {TlsFact::kNotYetValid, "サーバーの証明書はまだ有効になっていません。有効期間: %1 ～ %2", Fields::kDates},
    {TlsFact::kUnverified, "サーバーの証明書を検証できませんでした: %1", Fields::kDetail},
    {TlsFact::kProtocolVersion, "サーバーは TLS 1.0 か 1.1 しか使えません。古くて安全でないプロトコルなので接続しません。", Fields::kNone},
    {TlsFact::kPlainOnTlsPort, "このポートは暗号化しない POP3 を話しています（サーバーが TLS でなく平文で答えました）。「POP3サーバーに、APOPでログイン」を使うか、POP3（SSL）のポート 995 を指定してください。", Fields::kNone},
    {TlsFact::kClosedInHandshake, "サーバーが TLS の接続を途中で閉じました。", Fields::kNone},
    {TlsFact::kNoHandshakeAnswer, "サーバーが TLS のハンドシェイクに応答しません。", Fields::kNone},
    {TlsFact::kLibraryError, "TLS の接続を確立できませんでした: %1", Fields::kDetail},
};

// Replaces the first "%1" and the first "%2" of `text`.
std::string Fill(std::string_view text, const std::string& first, const std::string& second)
{
    std::string out(text);
    // The pairs hold pointers to the values, so the strings are not copied. A mark missing from
    // the text is skipped, which lets sentences with only %1 pass an empty second value.
    for (const auto& [mark, value] : {std::pair{std::string_view("%1"), &first}, std::pair{std::string_view("%2"), &second}})
        if (const auto at = out.find(mark); at != std::string::npos)
            out.replace(at, mark.size(), *value);
    return out;
}

std::string TlsReason(const pop3::Result& r)
{
    const pop3::TlsDetail& d = r.tls;
    for (const TlsText& t : kTlsReasons) {
        if (t.fact != d.fact)
            continue;
        // Each case returns, so the first row with the fact decides. The switch has no default,
        // which lets a compiler warn when a new Fields value is left out.
        switch (t.fields) {
        case Fields::kIssuer:
            return Fill(t.text, d.issuer, {});
        case Fields::kNames:
            return Fill(t.text, d.names, d.host);
        case Fields::kDates:
            return Fill(t.text, d.notBefore, d.notAfter);
        case Fields::kDetail:
            return Fill(t.text, r.detail, {});
        case Fields::kNone:
            return std::string(t.text);
        }
    }
    return r.detail; // a set-up step failed: its label says which
}

} // namespace

std::string StepText(Step step, std::string_view detail)
{
    for (const StepStatus& s : kStepStatuses)
        if (s.step == step)
            return step == Step::kCipher ? std::string(s.text).append(detail) : std::string(s.text);
    return {};
}

std::string FailureLabel(const pop3::Result& r)
{
    // A label from the transport goes first; the table is only asked for kinds that arrive without
    // one.
    if (!r.label.empty())
        return r.label;
    for (const FailureText& f : kFailureLabels)
        if (f.failure == r.failure)
            return std::string(f.reason);
    return {};
}

std::string ServerWords(std::string_view text)
{
    // Each character, or each ill-formed sequence, counts as one.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // U8_NEXT is used with 32-bit offsets here, so a longer text is cut to INT32_MAX bytes before
    // the cast.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::string out;
    std::int32_t at = 0;
    for (std::size_t characters = 0; at < length; ++characters) {
        // Tested before the next character is read, so "…" appears only when something is left
        // out: 300 characters pass unchanged, and the 301st is replaced by it.
        if (characters == kMaxServerCharacters) {
            out += "…";
            break;
        }
        const std::int32_t start = at;
        UChar32 c = 0;
        // Moves `at` past one character, or past one ill-formed sequence, for which `c` becomes
        // negative.
        U8_NEXT(bytes, at, length, c);
        // The test for `c >= 0` keeps ill-formed sequences, being negative, from counting as
        // control characters.
        if (c >= 0 && (c < 0x20 || c == 0x7F)) {
            // Room for the backslash, the "x", two digits and the closing NUL. Two digits suffice,
            // as only values up to 0x7F get here: a line feed becomes \x0A.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
            out += hex;
        } else {
            // Copies the original bytes from `start` to `at`, so a multi-byte character is taken
            // whole.
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        }
    }
    return out;
}

std::string Reason(const pop3::Result& r, int idleMs)
{
    // Tested before the table, as the server's own answer is the reason here and kFailureReasons
    // has no row for a refusal.
    if (r.failure == Failure::kRefused)
        return "サーバーの応答: " + ServerWords(r.serverText);
    // Whole seconds, rounded down: 1500 ms reads as 1. `idleMs` must be the limit the step really
    // ran with, or the sentence names a wrong time.
    if (r.failure == Failure::kTimedOut)
        return "サーバーから " + std::to_string(idleMs / 1000) + " 秒間応答がありませんでした。";
    // The whole TLS reason is made safe, as it carries the certificate's words.
    if (r.failure == Failure::kTls)
        return ServerWords(TlsReason(r));
    // The detail is appended directly, so rows that expect one end in a colon and a blank; an
    // empty detail leaves the sentence as it is.
    for (const FailureText& f : kFailureReasons)
        if (f.failure == r.failure)
            return std::string(f.reason) + ServerWords(r.detail);
    // Reached by a cancelled step, and by kTlsUnavailable, whose sentence FailureLabel supplies
    // instead.
    return {};
}

namespace {

struct RunWords {
    RunText text;
    std::string_view words;
};
constexpr std::string_view kGmail =
    "Gmail では「ブラウザでサインイン…」で Google アカウントにサインインしてください"
    "（TLS と USER/PASS の「POP3（SSL）サーバーに、平文でログイン」で使います）。"
    "2 段階認証プロセスを有効にして作ったアプリ パスワードも使えます。";
constexpr std::string_view kMicrosoft =
    "Microsoft のアカウントの POP は OAuth2 によるサインインしか受け付けません。"
    "「ブラウザでサインイン…」で Microsoft アカウントにサインインしてください"
    "（「POP3（SSL）サーバーに、平文でログイン」で使います）。";
// Has one row for each RunText value. A new value needs its row here as well, or Words returns
// nothing and the user sees a blank.
constexpr RunWords kRunWords[] = {
    {RunText::kUidlStatus, "メールの識別コードリストを取得 (UIDL)"},
    {RunText::kNoStls,
     "このサーバーは STLS（接続後の TLS 開始）に対応していません。TLS なしでパスワードを送らないよう、"
     "ログインせずに終了しました。POP3（SSL）のポート 995 を試してください。"},
    {RunText::kStlsRefused,
     "サーバーが STLS（接続後の TLS 開始）を断りました。TLS なしでパスワードを送らないよう、ログインせずに終了しました。"},
    {RunText::kStlsInjected,
     "サーバーが STLS の応答の後に、TLS の開始前に余分なデータを送ってきました。"
     "通信が改ざんされているおそれがあるため、ログインせずに終了しました。"},
    {RunText::kMaybeTlsPort,
     "このポートは TLS を使うのかもしれません。「POP3（SSL）」のログイン方法とポート 995 を試してください。"},
    {RunText::kApopWithoutTimeStamp,
     "このサーバーの挨拶には APOP の時刻印がありません（APOP に対応していません）。"
     "「POP3（SSL）サーバーに、平文でログイン」を使ってください。"},
    {RunText::kGmailHint, kGmail},
    {RunText::kMicrosoftHint, kMicrosoft},
    {RunText::kTokenExpired,
     "サインインの有効期限が切れたか、取り消されています。「ブラウザでサインイン…」でもう一度サインインしてください。"},
    {RunText::kTokenMode,
     "ブラウザでのサインインは「POP3（SSL）サーバーに、平文でログイン」でだけ使えます。"
     "ログイン方法を切り替えてください。"},
};

} // namespace

// The view points into string literals, so it stays valid for the whole program and callers may
// keep it without a copy.
std::string_view Words(RunText text)
{
    for (const RunWords& w : kRunWords)
        if (w.text == text)
            return w.words;
    return {};
}

std::string HeaderBudgetWords(std::uint64_t mib)
{
    // The number is shown as given, so the caller must pass whole MiB, not bytes.
    return "ヘッダの合計が " + std::to_string(mib) + " MiB を超えるため、ここで一覧の取得をやめました。";
}

} // namespace mail
