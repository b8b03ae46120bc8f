#include "ui/application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>

namespace ui {

void InitApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("quorvane"));
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(kApplicationTitle));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvane"));
}

} // namespace ui
