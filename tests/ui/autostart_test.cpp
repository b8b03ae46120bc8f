// The autostart entry: where it goes (XDG_CONFIG_HOME, else ~/.config), what
// it says (a valid desktop entry starting the program minimised, the
// program's name quoted), its mode, and that a link in its place is replaced
// without writing through it.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ui/application.h"
#include "ui/autostart.h"

namespace {

// A throw-away HOME and XDG_CONFIG_HOME (or none) for one test.
class AutostartTest : public ::testing::Test {
protected:
    // The environment is shared by the whole process, so both old values are read in the
    // initialiser list before the body overwrites them. hadConfig_ is kept apart because qgetenv
    // gives an empty array for an unset variable and for an empty one alike.
    AutostartTest()
        : oldHome_(qgetenv("HOME"))
        , oldConfig_(qgetenv("XDG_CONFIG_HOME"))
        , hadConfig_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", home_.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
    }
    // Runs before the members are destroyed, so the variables no longer name the temporary
    // directories by the time these are deleted.
    ~AutostartTest() override
    {
        qputenv("HOME", oldHome_);
        if (hadConfig_)
            qputenv("XDG_CONFIG_HOME", oldConfig_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // Builds the path from its parts, independently of ui::AutostartPath, so that the two can be
    // compared. `base` is the configuration directory, without a trailing slash.
    QString Expected(const QString& base) const
    {
        return base + QStringLiteral("/autostart/") + QString::fromUtf8(ui::kApplicationId) + QStringLiteral(".desktop");
    }

    QTemporaryDir home_;
    QTemporaryDir config_;

private:
    QByteArray oldHome_;
    QByteArray oldConfig_;
    bool hadConfig_;
};

// A file that cannot be opened reads as empty, so a missing entry fails the content checks that
// follow.
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(AutostartTest, WritesAValidEntryThatStartsMinimisedAndRemovesIt)
{
    const QString path = ui::AutostartPath();
    EXPECT_EQ(path, Expected(config_.path()));
    EXPECT_FALSE(ui::AutostartEnabled());
    QString error;
    ASSERT_TRUE(ui::SetAutostart(true, QStringLiteral("quorvane"), &error)) << error.toStdString();
    EXPECT_TRUE(ui::AutostartEnabled());
    const QByteArray text = Read(path);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // The newlines on both sides pin the whole line: quotes around this plain name, or a further
    // argument, would fail the match.
    EXPECT_TRUE(text.contains("\nExec=quorvane --minimized\n")) << text.toStdString();
    // Qt keeps one hex digit per class: owner, user, group, other. The expected flags add up to
    // 0x6644, which is mode 0644 with the owner's digit given twice.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                  | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // QDir::Hidden counts dot files too, so a temporary file with a hidden name would also raise
    // the count above 1.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary left";

    QProcess validate;
    // Needs the desktop-file-validate program on the PATH. If it cannot be started,
    // waitForFinished returns false and the test stops here.
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    ASSERT_TRUE(ui::SetAutostart(false));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(ui::SetAutostart(false)) << "removing what is not there";
}

TEST_F(AutostartTest, WithoutXdgConfigHomeItGoesUnderHome)
{
    // HOME still names the temporary directory set by the fixture, so the fallback never reaches
    // the real ~/.config.
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ui::AutostartPath(), Expected(home_.path() + QStringLiteral("/.config")));
    ASSERT_TRUE(ui::SetAutostart(true));
    EXPECT_TRUE(QFileInfo(Expected(home_.path() + QStringLiteral("/.config"))).isFile());
}

TEST_F(AutostartTest, ALinkInItsPlaceIsReplacedNotFollowed)
{
    const QString path = ui::AutostartPath();
    // The configuration directory starts out empty, so the folder has to exist before a link can
    // be put into it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    const QString outside = home_.filePath(QStringLiteral("elsewhere.txt"));
    QFile target(outside);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep me");
    target.close();
    ASSERT_TRUE(QFile::link(outside, path));
    ASSERT_TRUE(ui::SetAutostart(true));
    // Three checks belong together: the path is no longer a link, it holds an entry, and the file
    // the link pointed to keeps its text.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(Read(path).contains("Exec="));
    EXPECT_EQ(Read(outside), "keep me");
}

TEST_F(AutostartTest, ReplacesAnOlderEntry)
{
    ASSERT_TRUE(ui::SetAutostart(true, QStringLiteral("/opt/old/quorvane")));
    ASSERT_TRUE(ui::SetAutostart(true, QStringLiteral("quorvane")));
    EXPECT_TRUE(Read(ui::AutostartPath()).contains("\nExec=quorvane --minimized\n"));
}

TEST_F(AutostartTest, AProgramNameWithAControlCharacterIsRefused)
{
    QString error;
    // Entries are read line by line, so a raw newline in the name would end the Exec line early.
    EXPECT_FALSE(ui::SetAutostart(true, QStringLiteral("quor\nvane"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ui::AutostartEnabled());
}

struct ExecRow {
    const char* name;
    const char* program;
    const char* exec; // the Exec line as written in the file
};
class ExecTest : public ::testing::TestWithParam<ExecRow> {};

TEST_P(ExecTest, ProgramIsQuotedAsDesktopEntriesRequire)
{
    // Works on the entry's text alone; no file is written. The row's text must be followed
    // directly by the argument and the line's end.
    const QByteArray entry = ui::AutostartEntry(QString::fromUtf8(GetParam().program));
    EXPECT_TRUE(entry.contains(QByteArray("\nExec=") + GetParam().exec + " --minimized\n")) << entry.toStdString();
}

// Two layers of escaping add up. In the Dollar row, quoting puts one backslash before the $ and
// the string escape doubles it, so the file holds two. In the Backslash row one becomes two, then
// four. A percent sign is doubled but needs no quotes.
INSTANTIATE_TEST_SUITE_P(
    Autostart, ExecTest,
    ::testing::Values(ExecRow{"PlainName", "quorvane", "quorvane"},
                      ExecRow{"PlainPath", "/usr/bin/quorvane", "/usr/bin/quorvane"},
                      ExecRow{"Space", "/home/a b/quorvane", "\"/home/a b/quorvane\""},
                      ExecRow{"Dollar", "/opt/$x/q", "\"/opt/\\\\$x/q\""},
                      ExecRow{"Quote", "/opt/a\"b/q", "\"/opt/a\\\\\"b/q\""},
                      ExecRow{"Backslash", "/opt/a\\b/q", "\"/opt/a\\\\\\\\b/q\""},
                      ExecRow{"Percent", "/opt/100%/q", "/opt/100%%/q"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
