/*
 * Makes the random verifier and state of a browser sign-in, both through RandomText, and hashes
 * the verifier into its challenge.
 */
#include "oauth/pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <array>

namespace oauth {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// `n` bytes from the system's random source as base64url, wiping the raw
// bytes and the encoder's buffer behind it.
base::Secret RandomText(int n)
{
    // Eight 32-bit words hold 32 bytes, so `n` may be at most 32; a larger one would read past the
    // array.
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray raw(reinterpret_cast<const char*>(words.data()), n);
    QByteArray text = raw.toBase64(kBase64Url);
    base::Secret out;
    out.Append({text.constData(), static_cast<std::size_t>(text.size())});
    base::WipeBytes(words.data(), sizeof words);
    base::WipeBytes(raw.data(), raw.size());
    base::WipeBytes(text.data(), text.size());
    return out;
}

} // namespace

base::Secret NewVerifier() { return RandomText(32); }

QByteArray ChallengeOf(const base::Secret& verifier)
{
    // The hash covers the 43 base64url characters, not the 32 bytes behind them, since the server
    // hashes the text it is sent.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(verifier.str().data(), static_cast<qsizetype>(verifier.str().size())),
        QCryptographicHash::Sha256);
    return digest.toBase64(kBase64Url);
}

QString NewState() { return QString::fromLatin1(RandomText(16).str()); }

} // namespace oauth
