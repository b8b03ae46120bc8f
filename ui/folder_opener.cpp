#include "ui/folder_opener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

namespace ui {

namespace {

bool AskFileManager(const QDBusConnection& bus, const QString& fileUri, int timeoutMs)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The second argument is the start-up notification id; there is none.
    call << QStringList{fileUri} << QString();
    // Block without running events: a nested event pump here would let other
    // commands start in the middle of the running one.
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

bool ShowFileInFolder(const QDBusConnection& bus, const QString& path,
                      const std::function<bool(const QUrl&)>& openFolder, int timeoutMs)
{
    const QFileInfo file(path);
    const QUrl fileUrl = QUrl::fromLocalFile(file.absoluteFilePath());
    if (AskFileManager(bus, QString::fromLatin1(fileUrl.toEncoded()), timeoutMs))
        return true;
    return openFolder(QUrl::fromLocalFile(file.absolutePath()));
}

bool OpenFolderAndSelectOnDesktop(const std::string& path)
{
    return ShowFileInFolder(QDBusConnection::sessionBus(), QString::fromStdString(path),
                            [](const QUrl& folder) { return QDesktopServices::openUrl(folder); });
}

} // namespace ui
