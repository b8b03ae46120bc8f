/*
 * Turns arrival notices and warnings into asynchronous D-Bus calls, and the notification service's
 * signals back into Activated. Notices given before the capability answer, or while the account's
 * last Notify is unanswered, wait in waiting_. Send puts the account in inFlight_;
 * OnNotifyAnswered takes it out, keeps the returned id in ids_ and goes on with what waited. That
 * id lets the next notice replace the old one and lets Withdraw close it. Warnings take their own
 * path and keep their ids in warnings_, so arrivals do not replace them.
 */
#include "ui/notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <utility>

#include "ui/application.h"

namespace ui {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

// Subjects and names longer than this are cut: a notification is a glance.
constexpr qsizetype kMaxTextChars = 200;
// A uchar, so that the variant travels as a D-Bus byte, the type the urgency hint has; an int
// would go out as a different type.
constexpr uchar kUrgencyNormal = 1;

// The words of the notification.
const char kAppName[] = "Quorvane";
const char kSummary[] = "%1: 新着メール %2 通";
const char kBody[] = "件名: %1\n差出人: %2";
const char kNoSubject[] = "（件名なし）";
const char kOpenLabel[] = "開く";
const char kWarnSummary[] = "%1: 自動受信を止めました";

// Hostile header text made one line of bounded length.
QString OneLine(const QString& text)
{
    // Takes one character more than the limit, so that a text that just fits can be told from a
    // longer one: 200 characters stay whole, 201 are caught by the size test below, and 5000 also
    // give 201 but with cut true. The loop then never walks a huge text.
    QString line = text.left(kMaxTextChars + 1);
    const bool cut = line.size() < text.size();
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            c = u' ';
    line = line.simplified();
    // cut counts even when simplified() has brought the line under the limit, since some of the
    // text was left out. The ellipsis comes on top of the limit, so a result has at most 201
    // characters. A cut between the halves of a surrogate pair would leave a broken character, so
    // a lone first half is dropped.
    if (cut || line.size() > kMaxTextChars) {
        line.truncate(kMaxTextChars);
        if (!line.isEmpty() && line.back().isHighSurrogate())
            line.chop(1);
        line += QChar(0x2026);
    }
    return line;
}

// Callers escape after OneLine, so the cut cannot fall inside an entity and the limit counts
// characters of the text, not of its escapes.
QString Shown(const QString& text, bool markup) { return markup ? text.toHtmlEscaped() : text; }

QVariantMap Hints(const QString& category = QStringLiteral("email.arrived"))
{
    return {{QStringLiteral("category"), category},
            {QStringLiteral("desktop-entry"), QString::fromUtf8(kApplicationId)},
            {QStringLiteral("urgency"), QVariant::fromValue(kUrgencyNormal)}};
}

} // namespace

Notifier::Notifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , bus_(bus)
{
    // Without a bus these fail at once and quietly.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(OnActionInvoked(uint, QString)));
    // Needed to forget ids: without it a later Notify would name a notification that is already
    // gone. The slots are found by their signature as text, so SLOT here and the declaration in
    // the header must change together.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(OnClosed(uint, uint)));
    AskCapabilities();
}

QString Notifier::Summary(const ArrivalNotice& notice)
{
    return QString::fromUtf8(kSummary).arg(OneLine(notice.account)).arg(notice.count);
}

QString Notifier::Body(const ArrivalNotice& notice, bool markup)
{
    const QString subject = OneLine(notice.newestSubject);
    // Both texts go into one arg() call, which fills the places in a single pass: a subject that
    // itself contains "%2" is shown as it is and does not swallow the sender.
    return QString::fromUtf8(kBody)
        .arg(Shown(subject.isEmpty() ? QString::fromUtf8(kNoSubject) : subject, markup),
             Shown(OneLine(notice.newestFrom), markup));
}

void Notifier::Notify(const ArrivalNotice& notice)
{
    // insert() overwrites, so counts are not added up: notices of 2 and then 5 messages during one
    // call end in a single notification saying 5.
    if (!capabilitiesKnown_ || inFlight_.contains(notice.account)) {
        waiting_.insert(notice.account, notice);
        return;
    }
    Send(notice);
}

void Notifier::Send(const ArrivalNotice& notice)
{
    const QString account = notice.account;
    // The order and the exact types are the service's signature for Notify: the id must be a uint
    // and the time-out an int, hence 0u and -1. An id of 0 asks for a new notification, any other
    // replaces that one. The actions are a flat list of key and label pairs.
    const QVariantList arguments{QString::fromUtf8(kAppName),
                                 ids_.value(account, 0u),
                                 QString::fromUtf8(kApplicationId),
                                 Summary(notice),
                                 Body(notice, markup_),
                                 QStringList{kDefaultAction, QString::fromUtf8(kOpenLabel)},
                                 Hints(),
                                 -1}; // the server's own time-out
    // The account counts as in flight only when a call really went out. Without a bus no answer
    // would ever take it out again, and its later notices would wait for good.
    if (Call(QStringLiteral("Notify"), arguments,
             [this, account](const QDBusMessage& reply) { OnNotifyAnswered(account, reply); }))
        inFlight_.insert(account);
}

void Notifier::OnNotifyAnswered(const QString& account, const QDBusMessage& reply)
{
    // First, because Withdraw below would otherwise see the call as still running and put the
    // closing off again.
    inFlight_.remove(account);
    const bool answered = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1
                          && reply.arguments().front().typeId() == QMetaType::UInt;
    const uint id = answered ? reply.arguments().front().toUInt() : 0;
    if (id != 0)
        ids_.insert(account, id);
    else
        ids_.remove(account); // no service (any more): the next one starts afresh
    // A withdrawal made during the call had no id to close yet; this answer brings it.
    if (closeOnAnswer_.remove(account) && id != 0)
        Withdraw(account);
    if (waiting_.contains(account))
        Send(waiting_.take(account));
}

void Notifier::Withdraw(const QString& account)
{
    // A notice still waiting goes too, or it would appear after the withdrawal.
    waiting_.remove(account);
    if (inFlight_.contains(account)) {
        closeOnAnswer_.insert(account);
        return;
    }
    // take() gives 0 for an account without an id, and then nothing is sent.
    if (const uint id = ids_.take(account); id != 0)
        Call(QStringLiteral("CloseNotification"), {id}, {});
}

void Notifier::Warn(const QString& account, const QString& text)
{
    // Unlike notices, warnings are all kept, in order, even several for one account.
    if (!capabilitiesKnown_)
        return warnsWaiting_.append({account, text});
    SendWarning(account, text);
}

void Notifier::SendWarning(const QString& account, const QString& text)
{
    const QVariantList arguments{QString::fromUtf8(kAppName),
                                 0u,
                                 QString::fromUtf8(kApplicationId),
                                 QString::fromUtf8(kWarnSummary).arg(OneLine(account)),
                                 Shown(OneLine(text), markup_),
                                 QStringList{kDefaultAction, QString::fromUtf8(kOpenLabel)},
                                 Hints(QStringLiteral("email")),
                                 -1};
    // The id is kept by notification, not by account, so several warnings of one account can be
    // open and each click still finds it. OnClosed removes the entry.
    Call(QStringLiteral("Notify"), arguments, [this, account](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1)
            if (const uint id = reply.arguments().front().toUInt(); id != 0)
                warnings_.insert(id, account);
    });
}

uint Notifier::NotificationId(const QString& account) const { return ids_.value(account, 0u); }

void Notifier::AskCapabilities()
{
    const bool asked = Call(QStringLiteral("GetCapabilities"), {}, [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            markup_ = reply.arguments().front().toStringList().contains(QStringLiteral("body-markup"));
        CapabilitiesKnown();
    });
    // Without a bus no answer will come, so the waiting ends here. markup_ keeps its default, as
    // it does after an error reply.
    if (!asked)
        CapabilitiesKnown();
}

// What waited for the answer goes now, escaped as the server needs it.
void Notifier::CapabilitiesKnown()
{
    capabilitiesKnown_ = true;
    const QList<ArrivalNotice> notices = waiting_.values();
    waiting_.clear();
    for (const ArrivalNotice& notice : notices)
        Send(notice);
    const auto warns = std::exchange(warnsWaiting_, {});
    for (const auto& [account, text] : warns)
        SendWarning(account, text);
}

bool Notifier::Call(const QString& method, const QVariantList& arguments,
                    std::function<void(const QDBusMessage&)> answered)
{
    // Qt gives a call on a bus it never reached no answer at all, not even
    // an error: such a call is not made.
    if (!bus_.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    // The watcher is a child of the notifier, so no answer reaches a destroyed one. A time-out
    // arrives through the same signal, as an error reply.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    ++pendingCalls_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, answered](QDBusPendingCallWatcher* done) {
        // Counted down before answered runs, which may start the next call and count up again.
        --pendingCalls_;
        if (answered)
            answered(done->reply());
        done->deleteLater();
    });
    return true;
}

QString Notifier::AccountOf(uint id) const
{
    // A search through all accounts, as ids_ is keyed the other way. No match gives a null string,
    // which the callers test with isNull().
    for (auto it = ids_.cbegin(); it != ids_.cend(); ++it)
        if (it.value() == id)
            return it.key();
    return {};
}

void Notifier::OnActionInvoked(uint id, const QString& actionKey)
{
    // The signal reaches every listener: only our own ids count.
    const QString account = warnings_.contains(id) ? warnings_.value(id) : AccountOf(id);
    if (id != 0 && !account.isNull() && actionKey == kDefaultAction)
        emit Activated(account);
}

void Notifier::OnClosed(uint id, uint)
{
    warnings_.remove(id);
    // An id that belongs to another program's notification matches no account and changes nothing.
    if (const QString account = AccountOf(id); id != 0 && !account.isNull())
        ids_.remove(account);
}

} // namespace ui
