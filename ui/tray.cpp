/*
 * Keeps a tray icon, its tool tip and its badge in step with one number, the count of new
 * messages. Create() is the way in and gives null where there is no tray, so callers must check
 * the result. SetNewCount() stores the count and derives both tool tip and icon from it. Menu
 * entries and clicks do no work here; they leave as signals for the owner to connect.
 */
#include "ui/tray.h"

#include <QAction>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace ui {

namespace {

constexpr int kIconSize = 64;
constexpr int kMaxShownCount = 99;

// The words of the tray.
const char kAppName[] = "Quorvane";
const char kNoNewMail[] = "Quorvane: 新着メールはありません";
const char kNewMail[] = "Quorvane: 新着メール %1 通";

struct MenuEntry {
    const char* objectName;
    const char* text;
    void (Tray::*signal)();
};
// BuildMenu() adds the entries in this order and connects each action to the signal in its row, so
// a new entry needs only a row and a signal.
const MenuEntry kMenu[] = {
    {"trayOpen", "開く", &Tray::OpenRequested},
    {"trayCheckNow", "今すぐ確認", &Tray::CheckNowRequested},
    {"trayQuit", "終了", &Tray::QuitRequested},
};

// The base icon with a red disc and the count in its lower right corner.
QPixmap Badged(const QIcon& base, const QString& text)
{
    QPixmap pixmap = base.pixmap(kIconSize, kIconSize);
    // An icon without an image gives a null pixmap, which cannot be painted on; the badge then
    // goes on a transparent square.
    if (pixmap.isNull()) {
        pixmap = QPixmap(kIconSize, kIconSize);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The disc starts at 25.6 and is 38.4 wide, so it ends exactly at the 64 pixel edge.
    const QRectF disc(kIconSize * 0.4, kIconSize * 0.4, kIconSize * 0.6, kIconSize * 0.6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd0, 0x20, 0x20));
    painter.drawEllipse(disc);
    QFont font = painter.font();
    font.setBold(true);
    // One or two digits are drawn 21 pixels high; "99+" has three characters and drops to 12 to
    // fit the disc.
    font.setPixelSize(text.size() > 2 ? kIconSize / 5 : kIconSize / 3);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(disc, Qt::AlignCenter, text);
    return pixmap;
}

} // namespace

std::unique_ptr<Tray> Tray::Create(const QIcon& icon, const std::function<bool()>& available)
{
    const bool tray = available ? available() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!tray)
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<Tray>(new Tray(icon));
}

Tray::Tray(const QIcon& icon)
    : base_(icon)
    , menu_(std::make_unique<QMenu>())
    , icon_(std::make_unique<QSystemTrayIcon>(icon))
{
    BuildMenu();
    // The tray icon does not take ownership of the menu, so menu_ has to outlive icon_.
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit OpenRequested();
    });
    SetNewCount(0);
    icon_->show();
}

Tray::~Tray() = default; // the icon (declared last) goes before its menu

void Tray::BuildMenu()
{
    menu_->setTitle(QString::fromUtf8(kAppName));
    for (const MenuEntry& entry : kMenu) {
        QAction* action = menu_->addAction(QString::fromUtf8(entry.text));
        action->setObjectName(QString::fromLatin1(entry.objectName));
        connect(action, &QAction::triggered, this, entry.signal);
    }
}

QString Tray::BadgeText(int count)
{
    if (count <= 0)
        return {};
    // 99 is shown as "99", 100 as "99+".
    return count > kMaxShownCount ? QStringLiteral("%1+").arg(kMaxShownCount) : QString::number(count);
}

QString Tray::ToolTipText(int count)
{
    return count <= 0 ? QString::fromUtf8(kNoNewMail) : QString::fromUtf8(kNewMail).arg(count);
}

void Tray::SetNewCount(int count)
{
    // A negative count is stored as 0, so CurrentIcon() need only compare with 0.
    count_ = std::max(count, 0);
    icon_->setToolTip(ToolTipText(count_));
    icon_->setIcon(CurrentIcon());
}

QString Tray::ToolTip() const { return icon_->toolTip(); }

QIcon Tray::CurrentIcon() const
{
    // Each badge is painted on a new pixmap from base_, so an old number never shows through.
    return count_ == 0 ? base_ : QIcon(Badged(base_, BadgeText(count_)));
}

} // namespace ui
