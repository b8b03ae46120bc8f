#pragma once
// The application's identity, set before the application object exists.

#include <QStringList>

class TForm1;

namespace ui {

// The application title, also the main window's caption (UTF-8).
inline constexpr char kApplicationTitle[] = "Quorvane で電子メール受信ソフトを作りませんか？";

// The application's reverse-DNS id: the name of its desktop entry, its icon
// in the icon theme and its AppStream id. The build reads it from this line
// to name the installed files, so the two cannot drift apart.
inline constexpr char kApplicationId[] = "io.github.quorvane.Quorvane";

// Sets the title as the application's display name, the technical name
// ("quorvane") and the desktop entry name (kApplicationId) that window
// managers match icons by.
void InitApplicationIdentity();

// Starts the protocol trace that `--trace FILE` (or the environment variable
// QUORVANE_TRACE, for desktop launchers) asks for: every session's
// conversation is appended to FILE, created with mode 0600, secrets written
// as "***". A file that cannot be opened is reported on stderr.
void StartTraceFromCommandLine(TForm1& form, const QStringList& arguments);

// What the program's start does with its main window: shows it and, at the
// first start (no server stored yet), opens "アカウントの設定" over it
// without waiting (TForm1::OfferAccountSetupAtFirstStart).
void ShowMainWindow(TForm1& form);

} // namespace ui
