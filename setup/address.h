#pragma once
// E-mail addresses and host names as the look-up reads them: hostile text
// (typed, or from DNS and HTTP answers) checked before it is used anywhere.

#include <QString>
#include <optional>

namespace setup {

struct Address {
    QString full;   // local@domain, the domain lower-cased and in ASCII (IDNA)
    QString local;  // as typed
    QString domain; // lower-cased ASCII
};

// The address in `text` (trimmed), or nullopt: one "@", a local part of 1..64
// printable ASCII characters without spaces, a valid host name with a dot.
std::optional<Address> ParseAddress(const QString& text);

// The host name in `text` without a trailing dot, lower-cased, or empty when
// it is not a valid host name (1..253 characters, labels of 1..63 letters,
// digits and hyphens, not starting or ending with a hyphen).
QString CleanHostName(const QString& text);

// True when `host` is `domain` or a name below it.
bool WithinDomain(const QString& host, const QString& domain);

// The registered domain of `host`: its last two labels, or three under the
// second-level names of country domains ("mx.example.co.jp" gives
// "example.co.jp"). A small rule, not the public suffix list.
QString BaseDomain(const QString& host);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(const QString& host);

} // namespace setup
