/*
 * Moves password text between Qt strings and wiped memory; each conversion here makes one full
 * copy, and TakeSecret clears its source through WipeString.
 */
#include "ui/secret_text.h"

#include <QStringEncoder>

namespace ui {

void WipeString(QString& text)
{
    base::WipeBytes(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

void WipeSharedBytes(const QByteArray& bytes)
{
    // Deliberately through constData(): data() would detach and wipe a copy.
    base::WipeBytes(const_cast<char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

base::Secret TakeSecret(QString& text)
{
    base::Secret secret;
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    // requiredSpace is an upper bound, so the encoder writes straight into the secret and the
    // pointer difference gives the real length: "é" is one QChar and leaves two bytes.
    char* begin = secret.Prepare(static_cast<std::size_t>(toUtf8.requiredSpace(text.size())));
    secret.Truncate(static_cast<std::size_t>(toUtf8.appendToBuffer(begin, text) - begin));
    WipeString(text);
    return secret;
}

QString SecretToQString(const base::Secret& secret)
{
    return QString::fromUtf8(secret.str().data(), static_cast<qsizetype>(secret.str().size()));
}

} // namespace ui
