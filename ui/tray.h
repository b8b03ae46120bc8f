#pragma once
// The notification-area icon, where the desktop has a tray: the number of
// new messages in its tool tip and as a badge on its icon, and a menu to
// open the window, check now or quit. Without a tray (stock GNOME Shell has
// none) there is no object at all, and the window works as before.

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace ui {

class Tray : public QObject {
    Q_OBJECT
public:
    // A tray icon drawn from `icon`, shown at once; null when `available`
    // (QSystemTrayIcon::isSystemTrayAvailable unless a test gives another)
    // says the desktop has no tray.
    static std::unique_ptr<Tray> Create(const QIcon& icon, const std::function<bool()>& available = {});
    ~Tray() override;

    // Shows `count` new messages (0: none) in the tool tip and the badge.
    void SetNewCount(int count);
    int NewCount() const { return count_; }
    QString ToolTip() const;
    // The icon as drawn now, with the badge when there is new mail.
    QIcon CurrentIcon() const;
    QMenu* Menu() const { return menu_.get(); }

    // The badge's text for `count`: "" for 0, the number, or "99+".
    static QString BadgeText(int count);
    // The tool tip for `count` new messages.
    static QString ToolTipText(int count);

signals:
    // "開く", or a click on the icon.
    void OpenRequested();
    // "今すぐ確認".
    void CheckNowRequested();
    // "終了".
    void QuitRequested();

private:
    explicit Tray(const QIcon& icon);
    void BuildMenu();

    QIcon base_;
    int count_ = 0;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

} // namespace ui
