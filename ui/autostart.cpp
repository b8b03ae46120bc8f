/*
 * Switches starting with the desktop session on or off by writing or removing one desktop entry
 * file. That file's presence is the whole state: nothing is cached, and each call works out the
 * path afresh. To switch on, SetAutostart vets the program's name, AutostartEntry builds the text
 * and WriteEntry puts it on disk. Failures pass through Fail, which hands the reason to the
 * caller.
 */
#include "ui/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "ui/application.h"

namespace ui {

namespace {

constexpr auto kEntryMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                            | QFileDevice::ReadOther; // 0644

// Characters that make the Exec key's argument need quotes.
const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

// One argument of an Exec key: quoted when needed, with `"`, `` ` ``, `$`
// and `\` escaped inside the quotes, then `\` escaped again for the string
// value, and `%` doubled (a field code otherwise).
QString ExecArgument(const QString& argument)
{
    QString text = argument;
    // Doubled before the early return, because a field code is read in unquoted arguments too:
    // `a%b` becomes `a%%b` and gets no quotes.
    text.replace(u'%', QStringLiteral("%%"));
    if (!std::any_of(text.begin(), text.end(), [](QChar c) { return kReserved.contains(c); }))
        return text;
    QString quoted;
    for (QChar c : text) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // This second round also doubles the backslashes just added: `a$b` becomes `a\$b`, then
    // `a\\$b`, and a single backslash ends up as four. The early return needs no such step, since
    // a backslash is itself in kReserved.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}

// Gives false in every case, so that callers can report and return in one expression; a null
// `error` drops the reason.
bool Fail(QString* error, const QString& reason)
{
    if (error != nullptr)
        *error = reason;
    return false;
}

bool WriteEntry(const QString& path, const QByteArray& text, QString* error)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return Fail(error, QStringLiteral("cannot make the folder %1").arg(QFileInfo(path).path()));
    // QSaveFile writes through a link to its target: a link here is removed
    // so that nothing outside the folder is written.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        return Fail(error, QStringLiteral("cannot replace the link %1").arg(path));
    QSaveFile file(path);
    // The mode is set before commit() renames the temporary file into place, so the entry never
    // appears with other permissions. If a step fails, the rename does not happen and an earlier
    // regular file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.setPermissions(kEntryMode)
        || !file.commit())
        return Fail(error, file.errorString());
    return true;
}

} // namespace

QString AutostartPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/autostart/") + QString::fromUtf8(kApplicationId)
                                            + QStringLiteral(".desktop");
}

QByteArray AutostartEntry(const QString& program)
{
    const QString exec = ExecArgument(program) + u' ' + QString::fromLatin1(kMinimizedArgument);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvane\n"
           "Comment=Start minimised and check mail in the background\n"
           "Comment[ja]=最小化して起動し、メールを確認します\n"
           "Exec=" + exec.toUtf8() + "\n"
           "Icon=" + QByteArray(kApplicationId) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartEnabled()
{
    const QString path = AutostartPath();
    // isFile() follows links, so a dangling link counts as not enabled.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool SetAutostart(bool enabled, const QString& program, QString* error)
{
    const QString path = AutostartPath();
    if (path.isEmpty())
        return Fail(error, QStringLiteral("no configuration folder"));
    if (!enabled) {
        // exists() is false for a dangling link, hence the second test: such a link is still
        // removed.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return true;
        return QFile::remove(path) || Fail(error, QStringLiteral("cannot remove %1").arg(path));
    }
    // A line break in the name would end the Exec line and let the rest be read as further keys;
    // quoting does not prevent that.
    const bool control = std::any_of(program.begin(), program.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (program.isEmpty() || control)
        return Fail(error, QStringLiteral("the program's name cannot go into an entry"));
    return WriteEntry(path, AutostartEntry(program), error);
}

} // namespace ui
