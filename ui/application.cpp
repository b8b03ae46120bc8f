#include "ui/application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "mail/trace_file.h"
#include "ui/form1.h"

namespace ui {

void InitApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("quorvane"));
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(kApplicationTitle));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(kApplicationId));
}

namespace {

// The first match wins, and a last "--trace" with no value after it falls through to the
// environment variable. A bare "--trace=" gives an empty path, so no trace starts even when the
// variable is set.
QString TracePath(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--trace") && i + 1 < arguments.size())
            return arguments[i + 1];
        if (arguments[i].startsWith(QStringLiteral("--trace=")))
            return arguments[i].mid(8);
    }
    return qEnvironmentVariable("QUORVANE_TRACE");
}

} // namespace

void StartTraceFromCommandLine(TForm1& form, const QStringList& arguments)
{
    const QString path = TracePath(arguments);
    if (path.isEmpty())
        return;
    std::string error;
    std::unique_ptr<pop3::Trace> trace = mail::OpenTrace(path.toStdString(), error);
    if (trace == nullptr) {
        std::fprintf(stderr, "quorvane: cannot write the trace to %s: %s\n", path.toLocal8Bit().constData(),
                     error.c_str());
        return;
    }
    form.SetTrace(std::move(trace));
}

void ShowMainWindow(TForm1& form)
{
    form.show();
    form.OfferAccountSetupAtFirstStart();
}

} // namespace ui
