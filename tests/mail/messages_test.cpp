// The user's words for the transport's steps and failures: every step and
// every failure kind has its text, and the texts are the established ones,
// byte for byte, with the facts in their places.

#include <string>

#include <gtest/gtest.h>

#include "mail/messages.h"

namespace mail {
namespace {

using pop3::Failure;
using pop3::Result;
using pop3::Step;
using pop3::TlsFact;

// ---- steps ------------------------------------------------------------------------

struct StepCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    Step step;
    // Second argument of StepText. The expected texts show it after the cipher label only: the
    // last row passes "ignored" with kStart and expects the same text as with an empty detail.
    std::string detail;
    std::string text;
};

class StepStatus : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepStatus, IsTheEstablishedText)
{
    EXPECT_EQ(StepText(GetParam().step, GetParam().detail), GetParam().text);
}

// Listed in the order a TLS session meets them.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepStatus,
    ::testing::Values(StepCase{"TlsInit", Step::kTlsInit, "", "SSL の初期化"},
                      StepCase{"Start", Step::kStart, "", "ソケット通信を開始"},
                      StepCase{"LookUp", Step::kLookUp, "", "サーバー名で接続先を探します"},
                      StepCase{"Connect", Step::kConnect, "", "サーバーに接続します"},
                      StepCase{"TlsConnect", Step::kTlsConnect, "", "Connecting (SSL)"},
                      StepCase{"CipherNamesTheCipher", Step::kCipher, "TLS_AES_256_GCM_SHA384",
                               "SSL暗号化の種類: TLS_AES_256_GCM_SHA384"},
                      StepCase{"Disconnect", Step::kDisconnect, "", "サーバーとの接続終了"},
                      StepCase{"End", Step::kEnd, "", "ソケット通信を終了"},
                      StepCase{"DetailOnlyFollowsTheCipher", Step::kStart, "ignored", "ソケット通信を開始"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StepStatus, EveryStepHasAText)
{
    // Goes through the enum by number, which counts on kTlsInit being its lowest value and kEnd
    // its highest, with no gaps. A step added between them is tested here without further change;
    // one placed outside the range is not.
    for (int s = static_cast<int>(Step::kTlsInit); s <= static_cast<int>(Step::kEnd); ++s)
        EXPECT_FALSE(StepText(static_cast<Step>(s)).empty()) << "step " << s;
}

// ---- failure kinds ----------------------------------------------------------------------

Result Failed(Failure f, std::string detail = {}) { return Result::Fail(f, std::move(detail)); }

// A refusal carries the server's status line in serverText, apart from the detail that other
// failures use for the system's words, so it needs its own builder.
Result Refused(std::string status)
{
    Result r = Failed(Failure::kRefused);
    r.serverText = std::move(status);
    return r;
}

struct ReasonCase {
    const char* name;
    Result result;
    std::string reason;
};

class FailureReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(FailureReason, IsTheEstablishedText)
{
    // Leaves out the idle time, so the default applies; the kTimedOut row shows that it comes to 5
    // seconds.
    EXPECT_EQ(Reason(GetParam().result), GetParam().reason);
}

// Kinds that take words from outside put them after a fixed lead. In the last row the byte 0x1B
// turns into the four characters \x1B while the printable [2J behind it stays, so the text no
// longer acts as a terminal sequence.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FailureReason,
    ::testing::Values(
        ReasonCase{"RefusedQuotesTheServer", Refused("-ERR [SYS/TEMP] busy"), "サーバーの応答: -ERR [SYS/TEMP] busy"},
        ReasonCase{"TimedOutGivesTheSeconds", Failed(Failure::kTimedOut), "サーバーから 5 秒間応答がありませんでした。"},
        ReasonCase{"TooSlow", Failed(Failure::kTooSlow), "サーバーの応答が遅すぎるため、打ち切りました。"},
        ReasonCase{"Closed", Failed(Failure::kClosed), "サーバーが接続を閉じました。"},
        ReasonCase{"ReceiveFailedGivesTheSystemsWords", Failed(Failure::kReceiveFailed, "Connection reset by peer"),
                   "受信できませんでした: Connection reset by peer"},
        ReasonCase{"SendFailedGivesTheSystemsWords", Failed(Failure::kSendFailed, "Broken pipe"),
                   "コマンドを送れませんでした: Broken pipe"},
        ReasonCase{"TooLong", Failed(Failure::kTooLong), "サーバーの応答が長すぎるため、打ち切りました。"},
        ReasonCase{"OutOfStep", Failed(Failure::kOutOfStep), "サーバーとのやり取りが途中で切れています。"},
        ReasonCase{"LookUp", Failed(Failure::kLookUp, "Name or service not known"),
                   "サーバー名が見つかりません: Name or service not known"},
        ReasonCase{"Socket", Failed(Failure::kSocket, "Too many open files"), "ソケットを作れません: Too many open files"},
        ReasonCase{"Connect", Failed(Failure::kConnect, "Connection refused"), "接続できません: Connection refused"},
        ReasonCase{"OverDeadline", Failed(Failure::kOverDeadline),
                   "サーバーとのやり取り全体が長すぎるため、打ち切りました。"},
        // These need no reason: the person stopped the step, or the label says it all.
        ReasonCase{"CancelledHasNone", Failed(Failure::kCancelled), ""},
        ReasonCase{"TlsSetUpStepHasNone", Failed(Failure::kTls), ""},
        ReasonCase{"TlsUnavailableHasNone", Failed(Failure::kTlsUnavailable), ""},
        // Control characters from the system or the server are made visible.
        ReasonCase{"DetailMadeSafe", Failed(Failure::kConnect, "bad\x1B[2J"), "接続できません: bad\\x1B[2J"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FailureReason, EveryKindThatNeedsWordsHasThem)
{
    // Failed is called without a detail here, so what is checked is the fixed wording of the kind
    // itself. kRefused and kTlsUnavailable have to stay the ends of the range for a new kind to be
    // covered.
    for (int f = static_cast<int>(Failure::kRefused); f <= static_cast<int>(Failure::kTlsUnavailable); ++f) {
        const auto failure = static_cast<Failure>(f);
        const bool wordless =
            failure == Failure::kCancelled || failure == Failure::kTls || failure == Failure::kTlsUnavailable;
        // Passes exactly when the reason is empty for a wordless kind and filled for the others:
        // kCancelled compares true with false, kClosed compares false with true.
        EXPECT_NE(Reason(Failed(failure)).empty(), !wordless) << "failure kind " << f;
        // Every failure has a first line: its label, or the kind's own.
        if (failure == Failure::kTlsUnavailable)
            EXPECT_FALSE(FailureLabel(Failed(failure)).empty());
    }
}

TEST(FailureReason, TimeOutGivesTheIdleTimeTheStepHad)
{
    // The second argument is in milliseconds and is shown in seconds: 30'000 gives 30.
    EXPECT_EQ(Reason(Failed(Failure::kTimedOut), 30'000), "サーバーから 30 秒間応答がありませんでした。");
}

TEST(FailureLabel, IsTheStepsLabelOrTheKindsOwn)
{
    // The three answers differ by source: a kTls failure repeats the label stored in the result,
    // kTlsUnavailable has a fixed text although no label is set here, and kClosed without a label
    // gives an empty string.
    Result step = Failed(Failure::kTls);
    step.label = "OpenSSL.SslConnect";
    EXPECT_EQ(FailureLabel(step), "OpenSSL.SslConnect");
    EXPECT_EQ(FailureLabel(Failed(Failure::kTlsUnavailable)), "OpenSSL が利用できません");
    EXPECT_EQ(FailureLabel(Failed(Failure::kClosed)), "");
}

// ---- TLS facts --------------------------------------------------------------------------

Result Tls(TlsFact fact, std::string detail = {})
{
    // Fills in the facts for all kinds alike, so the table shows which ones a text picks: the
    // issuer for signature problems, names and host for a mismatch, the two dates for a
    // certificate that is expired or not yet valid.
    Result r = Failed(Failure::kTls, std::move(detail));
    r.label = "OpenSSL.SslConnect";
    r.tls.fact = fact;
    r.tls.issuer = "/CN=Untrusted Test CA";
    r.tls.names = "mail.example.org, IP 10.0.0.1";
    r.tls.host = "localhost";
    r.tls.notBefore = "2020-01-01 00:00 UTC";
    r.tls.notAfter = "2021-01-01 00:00 UTC";
    return r;
}

const char* const kPlainPort = "このポートは暗号化しない POP3 を話しています（サーバーが TLS でなく平文で答えました）。"
                               "「POP3サーバーに、APOPでログイン」を使うか、POP3（SSL）のポート 995 を指定してください。";

// A second table for the FailureReason check, with its own prefix to keep the names apart from
// Kinds. A detail is passed just for kUnverified and kLibraryError, whose texts end in the
// library's own words.
INSTANTIATE_TEST_SUITE_P(
    TlsFacts, FailureReason,
    ::testing::Values(
        ReasonCase{"SelfSignedNamesTheIssuer", Tls(TlsFact::kSelfSigned),
                   "サーバーの証明書は自己署名で、信頼された認証局の署名を受けていません。発行者: /CN=Untrusted Test CA"},
        ReasonCase{"SelfSignedAuthority", Tls(TlsFact::kSelfSignedCa),
                   "サーバーの証明書は、信頼された認証局の署名を受けていません（自己署名の認証局）。発行者: /CN=Untrusted Test CA"},
        ReasonCase{"UntrustedIssuer", Tls(TlsFact::kUntrustedIssuer),
                   "サーバーの証明書は、信頼された認証局の署名を受けていません。発行者: /CN=Untrusted Test CA"},
        ReasonCase{"NameMismatchNamesBothSides", Tls(TlsFact::kNameMismatch),
                   "証明書の名前が接続先と一致しません。証明書の名前: mail.example.org, IP 10.0.0.1 / 入力したサーバー名: localhost"},
        ReasonCase{"ExpiredGivesTheDates", Tls(TlsFact::kExpired),
                   "サーバーの証明書は有効期限が切れています。有効期間: 2020-01-01 00:00 UTC ～ 2021-01-01 00:00 UTC"},
        ReasonCase{"NotYetValidGivesTheDates", Tls(TlsFact::kNotYetValid),
                   "サーバーの証明書はまだ有効になっていません。有効期間: 2020-01-01 00:00 UTC ～ 2021-01-01 00:00 UTC"},
        ReasonCase{"OtherVerificationGivesTheLibrarysWords", Tls(TlsFact::kUnverified, "certificate revoked"),
                   "サーバーの証明書を検証できませんでした: certificate revoked"},
        ReasonCase{"OldProtocolOnly", Tls(TlsFact::kProtocolVersion),
                   "サーバーは TLS 1.0 か 1.1 しか使えません。古くて安全でないプロトコルなので接続しません。"},
        ReasonCase{"PlainPop3OnTheTlsPort", Tls(TlsFact::kPlainOnTlsPort), kPlainPort},
        ReasonCase{"ClosedDuringHandshake", Tls(TlsFact::kClosedInHandshake), "サーバーが TLS の接続を途中で閉じました。"},
        ReasonCase{"NoAnswerToTheHandshake", Tls(TlsFact::kNoHandshakeAnswer),
                   "サーバーが TLS のハンドシェイクに応答しません。"},
        ReasonCase{"OtherLibraryErrorGivesItsWords", Tls(TlsFact::kLibraryError, "error:0A000126:SSL routines::x"),
                   "TLS の接続を確立できませんでした: error:0A000126:SSL routines::x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsReason, EveryFactHasWords)
{
    // Runs with an empty detail, so even the two texts that quote the library must have words of
    // their own.
    for (int f = static_cast<int>(TlsFact::kSelfSigned); f <= static_cast<int>(TlsFact::kLibraryError); ++f)
        EXPECT_FALSE(Reason(Tls(static_cast<TlsFact>(f))).empty()) << "TLS fact " << f;
}

// A certificate's names come from the server: the reason shows them as plain
// text and bounded, as any server text.
TEST(TlsReason, CertificateNamesAreMadeSafeAndBounded)
{
    Result r = Tls(TlsFact::kNameMismatch);
    // The line break stands near the front so that its escaped form falls inside the part that is
    // kept; the 1000 letters then push the text past the limit.
    r.tls.names = "evil\r\nname, " + std::string(1000, 'n');
    const std::string reason = Reason(r);
    EXPECT_NE(reason.find("evil\\x0D\\x0Aname"), std::string::npos);
    // In the uncut sentence the entered server name follows the certificate's names. Ending in the
    // ellipsis therefore shows that the limit applies to the whole reason.
    EXPECT_TRUE(reason.ends_with("…"));
    // size() counts bytes, and the Japanese characters and the ellipsis take three each in UTF-8,
    // so this bound is wider than a count of characters would be.
    EXPECT_LT(reason.size(), 400U);
}

// ---- server words ----------------------------------------------------------------------------

struct WordsCase {
    const char* name;
    std::string text;
    std::string shown;
};

class ServerWordsShown : public ::testing::TestWithParam<WordsCase> {};

TEST_P(ServerWordsShown, AsPlainBoundedText)
{
    EXPECT_EQ(ServerWords(GetParam().text), GetParam().shown);
}

// The length 4 in the ControlsAsHex row keeps the zero byte, at which a plain literal would end
// the string. Its two control bytes become four visible characters each, so 4 bytes turn into 10.
// The rows with 300 and 301 characters sit on both sides of the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerWordsShown,
    ::testing::Values(WordsCase{"PlainTextUntouched", "-ERR no such message", "-ERR no such message"},
                      WordsCase{"ControlsAsHex", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
                      WordsCase{"ThreeHundredCharactersKept", std::string(300, 'x'), std::string(300, 'x')},
                      WordsCase{"LongerCutWithAnEllipsis", std::string(301, 'x'), std::string(300, 'x') + "…"},
                      // A character counts once, however many bytes it takes; the cut never splits one.
                      WordsCase{"CutAtACharacterBoundary", [] {
                                    std::string s;
                                    // 301 characters of three bytes are 903 bytes; a limit of 300
                                    // bytes would keep only 100 of them.
                                    for (int i = 0; i < 301; ++i)
                                        s += "あ";
                                    return s;
                                }(),
                                [] {
                                    std::string s;
                                    for (int i = 0; i < 300; ++i)
                                        s += "あ";
                                    return s + "…";
                                }()}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mail
