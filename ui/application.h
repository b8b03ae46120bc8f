#pragma once
// The application's identity, set before the application object exists.

#include <QStringList>

class TForm1;

namespace ui {

// The application title, also the main window's caption (UTF-8).
inline constexpr char kApplicationTitle[] = "Quorvane で電子メール受信ソフトを作りませんか？";

// Sets the title as the application's display name, and the technical name
// and desktop entry name ("quorvane") that window managers match icons by.
void InitApplicationIdentity();

// Starts the protocol trace that `--trace FILE` (or the environment variable
// QUORVANE_TRACE, for desktop launchers) asks for: every session's
// conversation is appended to FILE, created with mode 0600, secrets written
// as "***". A file that cannot be opened is reported on stderr.
void StartTraceFromCommandLine(TForm1& form, const QStringList& arguments);

} // namespace ui
