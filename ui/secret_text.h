#pragma once
// Qt strings that hold a password: moving them into wiped memory and wiping
// what Qt leaves behind.

#include <QByteArray>
#include <QString>

#include "base/secret.h"

namespace ui {

// Overwrites the characters of `text` in place, then empties it. `text` must
// be the only owner of its buffer, or the wipe falls on a fresh copy.
void WipeString(QString& text);

// Zeroes the bytes of `bytes` in place, in the buffer it shares with other
// QByteArrays: every holder's view of the secret is wiped with it.
void WipeSharedBytes(const QByteArray& bytes);

// The UTF-8 of `text` in wiped memory; `text` is wiped on the way, without an
// unwiped UTF-8 temporary in between.
base::Secret TakeSecret(QString& text);

// `secret` (UTF-8) as Qt text, for the one call that needs it; the caller
// wipes the result with WipeString.
QString SecretToQString(const base::Secret& secret);

} // namespace ui
