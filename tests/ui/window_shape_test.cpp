// The window's shape between runs: the size, the list's column widths and
// the Date column's mode (as written, or local time from the list header's
// context menu) that one window leaves are what the next window starts with;
// a stored value that is not sane leaves the designed one.

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QTreeView>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "form_fixture.h"
#include "ui/form_settings.h"
#include "ui/message_date.h"

namespace {

constexpr const char* kDate = "Mon, 4 Jan 2027 09:00:00 +0900";
// What a TForm1 starts with when no usable size is stored; the widths below are the same for the
// list's columns.
const QSize kDesignedSize(640, 496);
const QList<int> kDesignedWidths{240, 160, 160};

QList<int> Widths(TForm1& form)
{
    const QHeaderView* header = form.findChild<QTreeView*>(QStringLiteral("ListView1"))->header();
    QList<int> widths;
    for (int c = 0; c < header->count(); ++c)
        widths << header->sectionSize(c);
    return widths;
}

QString DateCell(TForm1& form)
{
    const auto* list = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    return list->model()->index(0, 2).data().toString();
}

// Depends on the zone of the machine: kDate is midnight UTC on 4 January 2027, so this gives
// 2027/01/04 00:00:00 under UTC and 2027/01/04 09:00:00 nine hours east of it.
QString LocalText()
{
    const auto utc = ui::ParseMessageDate(kDate);
    return QDateTime::fromSecsSinceEpoch(*utc, Qt::UTC).toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

// The list header's context menu, opened as a right-click opens it, and the
// item `name` chosen from it.
void ChooseFromHeaderMenu(TForm1& form, const char* name)
{
    QHeaderView* header = form.findChild<QTreeView*>(QStringLiteral("ListView1"))->header();
    // Five pixels inside the left edge of the Date column, halfway down the header.
    const QPoint at(header->sectionPosition(2) + 5, header->height() / 2);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, header->mapToGlobal(at));
    QCoreApplication::sendEvent(header->viewport(), &click);
    QMenu* menu = nullptr;
    // A failed ASSERT returns from this helper only; the calling test goes on to its own checks.
    ASSERT_TRUE(uitest::WaitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu->isVisible();
    }));
    QAction* item = menu->findChild<QAction*>(QLatin1String(name));
    ASSERT_NE(item, nullptr) << name;
    item->trigger();
    // trigger() fires the action but leaves the popup open, where the next call could take it for
    // its own menu.
    menu->close();
}

class WindowShape : public uitest::FormTest {
protected:
    void FillOneRow()
    {
        ListMessages({{"1 uid-a", uitest::TopAnswer(std::string("Subject: a\r\nDate: ") + kDate)}});
    }
};

TEST_F(WindowShape, NextWindowStartsAsTheLastOneWasLeft)
{
    ShowForm();
    FillOneRow();
    EXPECT_EQ(DateCell(form()), QString::fromLatin1(kDate)); // as written, as always
    ChooseFromHeaderMenu(form(), "MenuItem_DateLocalTime");
    EXPECT_EQ(DateCell(form()), LocalText());
    form().resize(700, 450);
    auto* header = Get<QTreeView>("ListView1").header();
    // Both differ from the designed 240 and 160, so a window that restored nothing would be
    // noticed. The third column is not set; Widths reads whatever it came to.
    header->resizeSection(0, 300);
    header->resizeSection(1, 120);
    const QList<int> widths = Widths(form());
    form().close();

    // The settings must be on disk once close() has returned, readable and writable by the owner
    // alone; the mask drops the file type bits.
    struct stat st {};
    ASSERT_EQ(::stat(ui::FormSettingsPath().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Not shown before the checks: the stored shape has to be in place when the constructor
    // returns.
    TForm1 second;
    EXPECT_EQ(second.size(), QSize(700, 450));
    EXPECT_EQ(Widths(second), widths);
    EXPECT_TRUE(second.findChild<QAction*>(QStringLiteral("MenuItem_DateLocalTime"))->isChecked());

    // And back: the written text again, remembered as such.
    second.show();
    ChooseFromHeaderMenu(second, "MenuItem_DateAsWritten");
    second.close();
    TForm1 third;
    EXPECT_TRUE(third.findChild<QAction*>(QStringLiteral("MenuItem_DateAsWritten"))->isChecked());
}

TEST_F(WindowShape, DateThatCannotBeReadStaysAsWritten)
{
    ShowForm();
    ListMessages({{"1 uid-a", uitest::TopAnswer("Subject: a\r\nDate: sometime soon")}});
    ChooseFromHeaderMenu(form(), "MenuItem_DateLocalTime");
    EXPECT_EQ(DateCell(form()), QStringLiteral("sometime soon"));
}

// The lines in `window` must each end in a newline, as the test appends its DateColumn line
// straight after them.
struct StoredCase {
    const char* name;
    const char* window; // the [Window] group's lines
    QSize size;
    QList<int> widths;
};

// Size and widths are judged apart, each as a whole: in NotANumberIsIgnored the height 450 and the
// widths 100 and 90 would do by themselves, but one bad partner in each group brings back the
// designed values for that group.
const StoredCase kStored[] = {
    {"SaneValuesAreUsed", "Width=700\nHeight=450\nColumnWidth0=300\nColumnWidth1=100\nColumnWidth2=90\n",
     {700, 450}, {300, 100, 90}},
    {"LargerThanTheScreenKeepsTheDesignedSize", "Width=5000\nHeight=4000\n", kDesignedSize, kDesignedWidths},
    {"BeyondAnyBoundIsIgnored", "Width=99999999\nHeight=-5\n", kDesignedSize, kDesignedWidths},
    {"NotANumberIsIgnored", "Width=wide\nHeight=450\nColumnWidth0=x\nColumnWidth1=100\nColumnWidth2=90\n",
     kDesignedSize, kDesignedWidths},
    {"ZeroWidthColumnKeepsAllDesignedWidths", "ColumnWidth0=0\nColumnWidth1=100\nColumnWidth2=90\n", kDesignedSize,
     kDesignedWidths},
    {"TooFewColumnsKeepsTheDesignedWidths", "ColumnWidth0=300\nColumnWidth1=100\n", kDesignedSize, kDesignedWidths},
};

// Not built on FormTest: the settings file has to be written before the form is constructed, so
// the test makes its own.
class StoredShape : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredShape, OnlySaneValuesAreRestored)
{
    const QString path = ui::FormSettingsPath();
    // QFile creates the file but not the folders above it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Each case also carries an unknown date mode, which must read as the written one whatever the
    // other values are.
    file.write(QByteArray("[Window]\n") + GetParam().window + "DateColumn=garbage\n");
    // Closing flushes the text to disk before TForm1 reads it.
    file.close();
    TForm1 form;
    EXPECT_EQ(form.size(), GetParam().size);
    EXPECT_EQ(Widths(form), GetParam().widths);
    EXPECT_TRUE(form.findChild<QAction*>(QStringLiteral("MenuItem_DateAsWritten"))->isChecked());
}

INSTANTIATE_TEST_SUITE_P(Settings, StoredShape, ::testing::ValuesIn(kStored),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
