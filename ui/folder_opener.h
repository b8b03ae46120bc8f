#pragma once
// Showing a saved file in the desktop's file manager, never through a shell.

#include <QString>
#include <QUrl>
#include <functional>
#include <string>

class QDBusConnection;

namespace ui {

// Longest wait for the file manager's answer; it may have to be started first.
inline constexpr int kFileManagerTimeoutMs = 5000;

// Asks org.freedesktop.FileManager1 on `bus` to show `path` selected (ShowItems
// with the file's URI), waiting at most `timeoutMs`. When nothing answers (no
// bus, no such service, an error or no reply in time) it calls `openFolder`
// with the URL of the file's folder instead. True when either started something.
bool ShowFileInFolder(const QDBusConnection& bus, const QString& path,
                      const std::function<bool(const QUrl&)>& openFolder,
                      int timeoutMs = kFileManagerTimeoutMs);

// ShowFileInFolder on the session bus, with QDesktopServices::openUrl as the
// fallback. `path` is UTF-8.
bool OpenFolderAndSelectOnDesktop(const std::string& path);

} // namespace ui
