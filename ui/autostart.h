#pragma once
// Starting with the desktop session: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<application id>.desktop (~/.config when the
// variable is unset), that starts the program minimised.

#include <QByteArray>
#include <QString>

namespace ui {

// The argument the entry starts the program with.
inline constexpr char kMinimizedArgument[] = "--minimized";

// Where the entry lives; empty when no configuration folder is known.
QString AutostartPath();

// The entry's text for `program` (a name looked up in PATH, or a path),
// quoted as desktop entries require.
QByteArray AutostartEntry(const QString& program);

// Whether the entry exists.
bool AutostartEnabled();

// Writes the entry (atomically, mode 0644; a link in its place is replaced,
// never followed) or removes it. Gives false, with the reason in `error`
// when given, if that failed; removing an entry that is not there succeeds.
bool SetAutostart(bool enabled, const QString& program = QStringLiteral("quorvane"), QString* error = nullptr);

} // namespace ui
