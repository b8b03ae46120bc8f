#pragma once
// The application's identity, set before the application object exists.

namespace ui {

// The application title, also the main window's caption (UTF-8).
inline constexpr char kApplicationTitle[] = "Quorvane で電子メール受信ソフトを作りませんか？";

// Sets the title as the application's display name, and the technical name
// and desktop entry name ("quorvane") that window managers match icons by.
void InitApplicationIdentity();

} // namespace ui
