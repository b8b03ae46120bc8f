#pragma once
// Collects what QAbstractItemModelTester reports in its Warning mode, so that
// a test can expect an empty list instead of aborting at the first fault.

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

namespace uitest {

class ModelTesterLog {
public:
    ModelTesterLog() { previous_ = qInstallMessageHandler(&ModelTesterLog::Handle); }
    ~ModelTesterLog() { qInstallMessageHandler(previous_); }
    ModelTesterLog(const ModelTesterLog&) = delete;
    ModelTesterLog& operator=(const ModelTesterLog&) = delete;

    // What was reported since the last Take.
    static QStringList Take()
    {
        QStringList out;
        out.swap(Log());
        return out;
    }

private:
    static QStringList& Log()
    {
        static QStringList log;
        return log;
    }
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtDebugMsg && context.category != nullptr && QByteArray(context.category) == "qt.modeltest")
            Log() << message;
    }
    QtMessageHandler previous_ = nullptr;
};

} // namespace uitest
