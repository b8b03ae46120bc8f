// The tray icon: none without a tray, the count of new mail in its tool tip
// and badge, and its menu and click as signals.

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "ui/tray.h"

namespace {

using ui::Tray;

// One flat colour, so that whatever is painted over it changes the pixels; 64 by 64 is the size
// Drawn asks for back.
QIcon PlainIcon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::blue);
    return QIcon(pixmap);
}

// As a QImage, because that compares pixel by pixel with ==, which neither QIcon nor QPixmap can
// do.
QImage Drawn(const QIcon& icon) { return icon.pixmap(64, 64).toImage(); }

TEST(Tray, NoneWithoutATray)
{
    EXPECT_EQ(Tray::Create(PlainIcon(), [] { return false; }), nullptr);
    // The offscreen platform the tests run on has no tray either.
    EXPECT_EQ(Tray::Create(PlainIcon()), nullptr);
}

TEST(Tray, ShowsTheCountInTheToolTipAndTheBadge)
{
    // Answering true makes a Tray even where the platform has none.
    const std::unique_ptr<Tray> tray = Tray::Create(PlainIcon(), [] { return true; });
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->ToolTip(), QString::fromUtf8("Quorvane: 新着メールはありません"));
    const QImage plain = Drawn(tray->CurrentIcon());
    tray->SetNewCount(3);
    EXPECT_EQ(tray->NewCount(), 3);
    EXPECT_EQ(tray->ToolTip(), QString::fromUtf8("Quorvane: 新着メール 3 通"));
    const QImage three = Drawn(tray->CurrentIcon());
    EXPECT_NE(three, plain) << "a badge is drawn";
    tray->SetNewCount(12);
    EXPECT_NE(Drawn(tray->CurrentIcon()), three) << "the badge shows the number";
    // Back to zero, the pixels must equal those from before the first count: a badge painted into
    // the kept base icon would still be there.
    tray->SetNewCount(0);
    EXPECT_EQ(Drawn(tray->CurrentIcon()), plain);
    // A negative count is stored as zero, not as given.
    tray->SetNewCount(-4);
    EXPECT_EQ(tray->NewCount(), 0);
}

struct BadgeRow {
    int count;
    const char* text;
};
class BadgeTest : public ::testing::TestWithParam<BadgeRow> {};

TEST_P(BadgeTest, Text) { EXPECT_EQ(Tray::BadgeText(GetParam().count), QString::fromLatin1(GetParam().text)); }

// Zero and below give no text, 99 is the last count written out, and from 100 on the text stays at
// three characters.
INSTANTIATE_TEST_SUITE_P(Tray, BadgeTest,
                         ::testing::Values(BadgeRow{-1, ""}, BadgeRow{0, ""}, BadgeRow{1, "1"}, BadgeRow{99, "99"},
                                           BadgeRow{100, "99+"}, BadgeRow{2000000000, "99+"}));

struct MenuRow {
    const char* objectName;
    void (Tray::*signal)();
};
class TrayMenuTest : public ::testing::TestWithParam<MenuRow> {};

TEST_P(TrayMenuTest, EachEntryRaisesItsSignalAlone)
{
    const std::unique_ptr<Tray> tray = Tray::Create(PlainIcon(), [] { return true; });
    ASSERT_NE(tray, nullptr);
    QSignalSpy open(tray.get(), &Tray::OpenRequested);
    QSignalSpy check(tray.get(), &Tray::CheckNowRequested);
    QSignalSpy quit(tray.get(), &Tray::QuitRequested);
    // Watches the same signal as one of the three spies above, so one emission counts once in
    // each; the sum of 1 below then proves the other two stayed silent.
    QSignalSpy wanted(tray.get(), GetParam().signal);
    // Found by object name among the menu's children, so renaming an action or giving it another
    // parent fails here.
    auto* action = tray->Menu()->findChild<QAction*>(QString::fromLatin1(GetParam().objectName));
    ASSERT_NE(action, nullptr);
    EXPECT_FALSE(action->text().isEmpty());
    action->trigger();
    EXPECT_EQ(wanted.count(), 1);
    EXPECT_EQ(open.count() + check.count() + quit.count(), 1);
    // actions() counts separators too, so any addition to the menu has to change this number.
    EXPECT_EQ(tray->Menu()->actions().size(), 3);
}

INSTANTIATE_TEST_SUITE_P(Tray, TrayMenuTest,
                         ::testing::Values(MenuRow{"trayOpen", &Tray::OpenRequested},
                                           MenuRow{"trayCheckNow", &Tray::CheckNowRequested},
                                           MenuRow{"trayQuit", &Tray::QuitRequested}),
                         [](const auto& info) { return std::string(info.param.objectName); });

} // namespace
