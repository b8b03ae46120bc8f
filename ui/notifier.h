#pragma once
// Desktop notifications of new mail through org.freedesktop.Notifications:
// one per account, replaced rather than stacked (the server's id is kept per
// account), naming the count and the newest message's subject and sender,
// with the hints "category" = "email.arrived" and "desktop-entry" = the
// application id, and a "default" action (a click on the notification).
//
// Every call is asynchronous and bounded: without a session bus or a
// notification service nothing is shown and nothing is reported, and a
// service that does not answer never holds up the window.

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QPair>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <functional>

class QDBusMessage;

namespace ui {

// What arrived in one account; the texts are already decoded (they are
// cut to a sane length and stripped of control characters here).
struct ArrivalNotice {
    QString account;       // the key the notification is kept under, and its name in the summary
    int count = 0;         // new messages
    QString newestSubject;
    QString newestFrom;
};

class Notifier : public QObject {
    Q_OBJECT
public:
    static constexpr int kCallTimeoutMs = 10000;

    // Sends on `bus` (the session bus unless a test gives another).
    explicit Notifier(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Shows the account's notification, or replaces the one it already has.
    // A notice given while the account's previous call is unanswered is sent
    // when that answer comes (only the latest one), so the two never stack;
    // until the server has said whether it reads markup (or failed to, at
    // most kCallTimeoutMs), notices wait the same way.
    void Notify(const ArrivalNotice& notice);
    // Says once that checking `account` stopped and why (`text`), in a
    // notification of its own (category "email", not replaced by arrivals);
    // a click on it is the account's Activated too.
    void Warn(const QString& account, const QString& text);
    // Closes the account's notification, if it has one.
    void Withdraw(const QString& account);

    // The server's id of the account's notification; 0 when none is known.
    uint NotificationId(const QString& account) const;
    // True when no call is waiting for an answer (for tests and shut-down).
    bool Idle() const { return pendingCalls_ == 0; }

    // The notification's summary and body for `notice`; `markup` escapes
    // the texts for a server that reads the body as markup.
    static QString Summary(const ArrivalNotice& notice);
    static QString Body(const ArrivalNotice& notice, bool markup);

signals:
    // The person clicked the account's notification.
    void Activated(const QString& account);

private slots:
    void OnActionInvoked(uint id, const QString& actionKey);
    void OnClosed(uint id, uint reason);

private:
    void AskCapabilities();
    void Send(const ArrivalNotice& notice);
    void SendWarning(const QString& account, const QString& text);
    void CapabilitiesKnown();
    void OnNotifyAnswered(const QString& account, const QDBusMessage& reply);
    // An asynchronous call of the service's `method`; `answered` (may be
    // empty) gets the reply or the error, at most kCallTimeoutMs later.
    // False, and nothing sent, without a bus.
    bool Call(const QString& method, const QVariantList& arguments, std::function<void(const QDBusMessage&)> answered);
    QString AccountOf(uint id) const;

    QDBusConnection bus_;
    bool markup_ = true; // until the server says otherwise, texts are escaped
    bool capabilitiesKnown_ = false;
    QList<QPair<QString, QString>> warnsWaiting_; // Warn's (account, text) given before
    QHash<QString, uint> ids_;
    QHash<uint, QString> warnings_; // the ids of Warn's notifications, by account
    QSet<QString> inFlight_;                // accounts with an unanswered Notify
    QSet<QString> closeOnAnswer_;           // withdrawn while their Notify was unanswered
    QHash<QString, ArrivalNotice> waiting_; // the latest notice given meanwhile
    int pendingCalls_ = 0;
};

} // namespace ui
