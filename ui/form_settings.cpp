/*
 * Keeps the main window's remembered state in one INI file: the form's fields, the window's
 * layout, and the notices the person has dismissed, each in a group of its own. Values read back
 * are checked for type, and where it applies for length or range, and a bad one gives way to a
 * default. Loading first makes sure that the path holds a regular file of modest size. Saving
 * calls KeepSettingsPrivate before QSettings writes and again after sync().
 */
#include "ui/form_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>
#include <algorithm>
#include <optional>
#include <unistd.h>

#include "base/private_files.h"

namespace ui {

namespace {

// What we write stays under a kilobyte or two; anything far larger was not
// written by us and is not read (QSettings would load all of it).
constexpr qint64 kMaxFileBytes = 64 * 1024;

const QString kGroup = QStringLiteral("Form1");

// The text fields, named after their controls, with the most UTF-8 bytes a
// sane value has: a DNS name, a port number with room to spare, a user id.
struct TextField {
    // One row per text field. The pointer to member lets loading and saving run over the same
    // table, so a field added here is covered by both.
    const char* key;
    qsizetype maxBytes;
    QString FormSettings::*member;
};
// The server must stay first, because HasStoredServer reads row 0.
const TextField kTextFields[] = {
    {"ComboBox_Server", 255, &FormSettings::server},
    {"LabeledEdit_Port", 16, &FormSettings::port},
    {"LabeledEdit_UserID", 1024, &FormSettings::user},
};

constexpr char kProtocolKey[] = "RadioGroup_Protocol";
// Accepted indexes run from 0 to 2.
constexpr int kProtocolCount = 3;

bool HasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// A missing key gives an invalid variant and so no value, as do "3" and "2x", while "1" gives 1.
// The Int type is accepted besides text because a value set earlier in this process may not have
// been through the file yet.
std::optional<int> CheckedProtocol(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::Int)
        return std::nullopt;
    bool ok = false;
    const int index = value.toInt(&ok);
    if (!ok || index < 0 || index >= kProtocolCount)
        return std::nullopt;
    return index;
}

// True when `path` holds nothing yet, or a regular file of a size we write.
// A folder, a pipe or a device there would stall or fail QSettings.
bool IsSaneFile(const QString& path)
{
    // A missing file passes, since the first save has to create it. A file of exactly 65536 bytes
    // still passes, and one byte more does not.
    const QFileInfo info(path);
    return !info.exists() || (info.isFile() && info.size() <= kMaxFileBytes);
}

} // namespace

// The limit counts UTF-8 bytes, not characters: at three bytes each, 341 kana fit into 1024. A
// text that is too long or holds a control character is refused whole, never shortened. A missing
// key also gives nothing.
std::optional<QString> CheckedText(const QVariant& value, qsizetype maxBytes)
{
    // INI values come back as text; a list or an @Variant of another type
    // was not written by us.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    QString text = value.toString();
    if (text.toUtf8().size() > maxBytes || HasControlCharacter(text))
        return std::nullopt;
    return text;
}

// Both bounds are inclusive. A number outside them is refused, not clamped, so the caller can tell
// it from a real setting.
std::optional<int> CheckedInt(const QVariant& value, int min, int max)
{
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::Int)
        return std::nullopt;
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok || number < min || number > max)
        return std::nullopt;
    return number;
}

void KeepSettingsPrivate()
{
    const QString path = FormSettingsPath();
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    const std::filesystem::path folderPath = info.absolutePath().toStdString();
    base::Folder folder = base::Folder::OpenPrivate(folderPath);
    if (!folder.ok())
        folder = base::Folder::Open(folderPath, true); // the person's own layout: the file alone
    // The opening itself does the work, and the descriptor is closed with nothing written. Savers
    // call this before writing and again after sync(), because QSettings may put a new file in the
    // old one's place.
    const int fd = base::OpenPrivateAppend(folder, info.fileName().toStdString());
    if (fd >= 0)
        ::close(fd);
}

// Empty when the platform names no configuration folder. Callers then load defaults or save
// nothing.
QString FormSettingsPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/quorvane/quorvane.conf");
}

FormSettings LoadFormSettings(const FormSettings& initial)
{
    const QString path = FormSettingsPath();
    if (path.isEmpty() || !IsSaneFile(path))
        return initial;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return initial;
    settings.beginGroup(kGroup);
    // Starts from the caller's values and replaces only what passes its check. A port text of 20
    // bytes is over its limit of 16, so the initial port stays while a good server name is still
    // taken.
    FormSettings loaded = initial;
    for (const TextField& field : kTextFields)
        if (std::optional<QString> text = CheckedText(settings.value(field.key), field.maxBytes))
            loaded.*field.member = *text;
    if (std::optional<int> index = CheckedProtocol(settings.value(kProtocolKey)))
        loaded.protocol = *index;
    return loaded;
}

void SaveFormSettings(const FormSettings& values)
{
    const QString path = FormSettingsPath();
    if (path.isEmpty())
        return;
    // QSettings merges with what the file holds, and keeps a file it cannot
    // parse: start afresh rather than write around someone else's data.
    if (!IsSaneFile(path) || QSettings(path, QSettings::IniFormat).status() != QSettings::NoError)
        QFile::remove(path);
    KeepSettingsPrivate();
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(kGroup);
    for (const TextField& field : kTextFields)
        settings.setValue(field.key, values.*field.member);
    settings.setValue(kProtocolKey, values.protocol);
    settings.endGroup();
    // Written out now, not when `settings` is destroyed, because the call below has to see the
    // finished file.
    settings.sync();
    KeepSettingsPrivate();
}

bool HasStoredServer()
{
    const QString path = FormSettingsPath();
    if (path.isEmpty() || !QFileInfo(path).isFile() || !IsSaneFile(path))
        return false;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return false;
    // No group is open here, so the key is given in full as "Form1/ComboBox_Server". A server of
    // blanks alone counts as none.
    const std::optional<QString> server =
        CheckedText(settings.value(kGroup + QStringLiteral("/") + QLatin1String(kTextFields[0].key)), kTextFields[0].maxBytes);
    return server && !server->trimmed().isEmpty();
}

namespace {

const QString kWindowGroup = QStringLiteral("Window");
constexpr char kWidthKey[] = "Width";
constexpr char kHeightKey[] = "Height";
constexpr char kDatesKey[] = "DateColumn";
const QString kLocalDates = QStringLiteral("local");
const QString kWrittenDates = QStringLiteral("written");

QString ColumnKey(int column) { return QStringLiteral("ColumnWidth%1").arg(column); }

// "ColumnWidth0", "ColumnWidth1", ... up to the first missing one: every
// width sane, or none is used.
QList<int> CheckedWidths(const QSettings& settings)
{
    // Keys 0, 1 and 3 give two widths, since reading stops at the gap. One width out of range
    // discards them all, so a caller never gets a partly bad set.
    QList<int> widths;
    for (int column = 0; column < kMaxColumns && settings.contains(ColumnKey(column)); ++column) {
        const std::optional<int> width = CheckedInt(settings.value(ColumnKey(column)), kMinColumnWidth, kMaxColumnWidth);
        if (!width)
            return {};
        widths << *width;
    }
    return widths;
}

} // namespace

WindowSettings LoadWindowSettings()
{
    const QString path = FormSettingsPath();
    if (path.isEmpty() || !IsSaneFile(path))
        return {};
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return {};
    settings.beginGroup(kWindowGroup);
    WindowSettings loaded;
    const std::optional<int> width = CheckedInt(settings.value(kWidthKey), kMinWindowSide, kMaxWindowSide);
    const std::optional<int> height = CheckedInt(settings.value(kHeightKey), kMinWindowSide, kMaxWindowSide);
    // Width and height are used only as a pair. If one is missing or out of range, the size stays
    // at its default.
    if (width && height)
        loaded.size = QSize(*width, *height);
    loaded.columnWidths = CheckedWidths(settings);
    const QVariant dates = settings.value(kDatesKey);
    // Anything other than the exact text "local", a missing key included, means dates as written.
    loaded.localDates = dates.typeId() == QMetaType::QString && dates.toString() == kLocalDates;
    return loaded;
}

// Unlike SaveFormSettings, this leaves a file it cannot use untouched and gives up the save,
// because window layout is not worth removing a file for.
void SaveWindowSettings(const WindowSettings& values)
{
    const QString path = FormSettingsPath();
    if (path.isEmpty() || !IsSaneFile(path) || QSettings(path, QSettings::IniFormat).status() != QSettings::NoError)
        return;
    KeepSettingsPrivate();
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(kWindowGroup);
    if (values.size.isValid()) {
        settings.setValue(kWidthKey, values.size.width());
        settings.setValue(kHeightKey, values.size.height());
    }
    // Old widths are removed first. If five were stored and three are saved now, columns 3 and 4
    // would otherwise remain and be read back as current.
    for (int column = 0; column < kMaxColumns; ++column)
        settings.remove(ColumnKey(column));
    for (int column = 0; column < std::min<int>(values.columnWidths.size(), kMaxColumns); ++column)
        settings.setValue(ColumnKey(column), values.columnWidths[column]);
    settings.setValue(kDatesKey, values.localDates ? kLocalDates : kWrittenDates);
    settings.endGroup();
    settings.sync();
    KeepSettingsPrivate();
}

namespace {
const QString kNoticeGroup = QStringLiteral("Notices");
} // namespace

// False whenever the file cannot be used or the key holds something else, so in doubt a notice
// counts as not yet dismissed.
bool NoticeDismissed(const QString& key)
{
    const QString path = FormSettingsPath();
    if (path.isEmpty() || !IsSaneFile(path))
        return false;
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(kNoticeGroup);
    const QVariant value = settings.value(key);
    return value.typeId() == QMetaType::QString && value.toString() == QStringLiteral("dismissed");
}

// Does nothing when the file is unusable, and the notice then still counts as not dismissed the
// next time it is asked about.
void DismissNotice(const QString& key)
{
    const QString path = FormSettingsPath();
    if (path.isEmpty() || !IsSaneFile(path) || QSettings(path, QSettings::IniFormat).status() != QSettings::NoError)
        return;
    KeepSettingsPrivate();
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(kNoticeGroup);
    settings.setValue(key, QStringLiteral("dismissed"));
    settings.endGroup();
    settings.sync();
    KeepSettingsPrivate();
}

} // namespace ui
