/*
 * Turns the JSON bodies of the token and device endpoints into structs with bounded values.
 * Missing fields and fields of the wrong type read as empty or as a default, and the readers then
 * decide whether the whole is usable: ReadTokenAnswer says so in `error`, ReadDeviceAnswer by
 * returning nothing. ReadTokenAnswer wipes the body itself; for a device answer that is left to
 * the caller.
 */
#include "oauth/token_answer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace oauth {

namespace {

// Server words shown to the person: one or two lines at most.
constexpr qsizetype kMaxDescription = 300;
// A token larger than this is no token (Microsoft's are about 2-3 KB).
constexpr qsizetype kMaxToken = 16 * 1024;

// Broken JSON or a top-level array gives an empty object, so each lookup then finds nothing and no
// separate parse error is needed.
QJsonObject ObjectOf(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject{};
}

base::Secret SecretOf(const QJsonObject& object, const char* key)
{
    base::Secret out;
    const QString text = object.value(QLatin1String(key)).toString();
    // An overlong token counts as absent and is not cut, since part of a token is of no use.
    if (text.isEmpty() || text.size() > kMaxToken)
        return out;
    QByteArray bytes = text.toUtf8();
    out.Append({bytes.constData(), static_cast<std::size_t>(bytes.size())});
    base::WipeBytes(bytes.data(), bytes.size());
    return out;
}

QString PlainLine(const QString& text)
{
    // Cut first, so the work is bounded. Control characters become spaces, which simplified() then
    // trims and collapses: "Denied\r\n\tby admin" gives "Denied by admin".
    QString line = text.left(kMaxDescription);
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return line.simplified();
}

// Seconds as a number or as text of digits, within [lo, hi]; `fallback` otherwise.
int SecondsOf(const QJsonValue& value, int fallback, int lo, int hi)
{
    bool ok = value.isDouble();
    int n = value.toInt(fallback);
    if (value.isString())
        n = value.toString().toInt(&ok);
    // Out of range means `fallback`, not the nearest bound. For a fallback of 5 within 1 to 60, 10
    // and "10" give 10, while 0, 90 and 2.5 give 5.
    return ok && n >= lo && n <= hi ? n : fallback;
}

} // namespace

TokenAnswer ReadTokenAnswer(QByteArray& body)
{
    const QJsonObject object = ObjectOf(body);
    base::WipeBytes(body.data(), body.size());
    TokenAnswer answer;
    answer.error = PlainLine(object.value(QLatin1String("error")).toString()).left(64);
    answer.errorDescription = PlainLine(object.value(QLatin1String("error_description")).toString());
    // An error wins over any token in the same answer.
    if (!answer.error.isEmpty())
        return answer;
    answer.accessToken.Append(SecretOf(object, "access_token").str());
    answer.refreshToken.Append(SecretOf(object, "refresh_token").str());
    // 0 stands for an unknown lifetime, and TokenStore::Keep does not store such an access token.
    answer.expiresIn = SecondsOf(object.value(QLatin1String("expires_in")), 0, 0, 365 * 24 * 3600);
    // With this, an empty `error` guarantees an access token, so callers test `error` alone.
    if (answer.accessToken.empty())
        answer.error = QStringLiteral("invalid_response");
    return answer;
}

std::optional<DeviceAnswer> ReadDeviceAnswer(const QByteArray& body)
{
    const QJsonObject object = ObjectOf(body);
    DeviceAnswer answer;
    // Neither cut nor tidied, because it must go back to the server unchanged; one that is too
    // long is refused below.
    answer.deviceCode = object.value(QLatin1String("device_code")).toString();
    answer.userCode = PlainLine(object.value(QLatin1String("user_code")).toString()).left(64);
    QString uri = object.value(QLatin1String("verification_uri")).toString();
    if (uri.isEmpty()) // Google's older name for it
        uri = object.value(QLatin1String("verification_url")).toString();
    answer.verificationUri = QUrl(uri.left(2048), QUrl::StrictMode);
    answer.expiresIn = SecondsOf(object.value(QLatin1String("expires_in")), 900, 1, 3600);
    answer.interval = SecondsOf(object.value(QLatin1String("interval")), 5, 1, 60);
    const bool httpsUri = answer.verificationUri.isValid() && answer.verificationUri.scheme() == QLatin1String("https");
    if (answer.deviceCode.isEmpty() || answer.deviceCode.size() > 4096 || answer.userCode.isEmpty() || !httpsUri)
        return std::nullopt;
    return answer;
}

} // namespace oauth
