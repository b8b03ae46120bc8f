#pragma once
// The main window's fields as remembered between runs: server, port, user id
// and login mode, in the user's configuration folder (QSettings' INI format,
// $XDG_CONFIG_HOME/quorvane/quorvane.conf). Never a password.

#include <QList>
#include <QSize>
#include <QString>
#include <QVariant>

#include <optional>

namespace ui {

struct FormSettings {
    QString server;   // ComboBox_Server's text
    QString port;     // LabeledEdit_Port's text
    QString user;     // LabeledEdit_UserID's text
    int protocol = 0; // RadioGroup_Protocol's index, 0 to 2
};

// The file the settings live in (it need not exist).
QString FormSettingsPath();

// The stored fields, each one checked on its own: a field that is missing, of
// another type, too long, holding a control character or out of range keeps
// its value from `initial`. A file that cannot be read, is not an INI file or
// is larger than any we write gives `initial` whole. Never fails.
FormSettings LoadFormSettings(const FormSettings& initial);

// Writes the four fields, replacing the values stored before; a settings path
// taken by something that is not a regular file of sane size is cleared
// first. Failures (a read-only folder) are silent: the fields are then simply
// not remembered.
void SaveFormSettings(const FormSettings& settings);

// True when the settings file holds a server for the form (ComboBox_Server):
// the program has been set up once. False for a missing or unusable file.
bool HasStoredServer();

// The window's own shape as remembered between runs, in the same file (group
// "Window"): its size, the list's column widths and how the Date column
// shows its dates.
struct WindowSettings {
    QSize size;               // invalid when none is stored (or it is not sane)
    QList<int> columnWidths;  // empty when none are stored (or one is not sane)
    bool localDates = false;  // the Date column in local time, not as written
};
// The sizes and widths a stored value must lie within to be read at all;
// whether the size fits the screen is the window's to check.
inline constexpr int kMinWindowSide = 100;
inline constexpr int kMaxWindowSide = 16384;
inline constexpr int kMinColumnWidth = 8;
inline constexpr int kMaxColumnWidth = 8192;
inline constexpr int kMaxColumns = 16;
// Each field checked on its own, as LoadFormSettings does; never fails.
WindowSettings LoadWindowSettings();
// Writes them (0600, as SaveFormSettings); failures are silent.
void SaveWindowSettings(const WindowSettings& settings);

// Makes the settings file this user's alone, as it may hold a sign-in's
// client secret: created 0600 when missing (its folder 0700), narrowed to
// 0600 when it is a regular file of this user; a symbolic link or anything
// else there is left alone. Called before each write (QSettings replaces the
// file through QSaveFile, which keeps the replaced file's mode) and after its
// sync. Failures are silent, like the writes'.
void KeepSettingsPrivate();

// A stored text as every reader of the file takes it: text of at most
// `maxBytes` UTF-8 bytes without a control character; nullopt for anything
// else.
std::optional<QString> CheckedText(const QVariant& value, qsizetype maxBytes);
// A stored number as every reader of the file takes it: an int, or text that
// holds one, from `min` to `max`; nullopt for anything else.
std::optional<int> CheckedInt(const QVariant& value, int min, int max);

// Whether the person asked not to see notice `key` again (the box
// "次回から表示しない"), and recording that they did. Anything but the value we write
// reads as not dismissed; failures to write are silent.
bool NoticeDismissed(const QString& key);
void DismissNotice(const QString& key);

} // namespace ui
