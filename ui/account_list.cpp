#include "ui/account_list.h"

#include <QFileInfo>
#include <QSettings>
#include <QVariant>
#include <algorithm>
#include <optional>

#include "ui/form_settings.h"

namespace ui {

namespace {

// The same bound as the window's fields: anything far larger was not
// written by us and is not read (QSettings would load all of it).
constexpr qint64 kMaxFileBytes = 256 * 1024;
constexpr int kMaxLoginDelaySeconds = mail::kScheduleMaxMinutes * 60;

const QString kArray = QStringLiteral("Accounts");
const QString kCurrentKey = QStringLiteral("Accounts/current");

// The words of the notes.
const char kSkipped[] = "設定のアカウント %1 を読み込めませんでした（%2）。";
const char kTooMany[] = "設定のアカウントが多すぎるため、%1 件目までを読み込みました。";
const char kMissing[] = "%1 がありません";
const char kInvalid[] = "%1 が正しくありません";

struct TextField {
    const char* key;
    qsizetype maxBytes;
    bool required;
    QString Account::*member;
    const char* what;
};
const TextField kTextFields[] = {
    {"Name", 256, false, &Account::name, "表示名"},
    {"Server", 255, true, &Account::server, "サーバー名"},
    {"UserID", 1024, false, &Account::user, "ユーザー ID"},
};

struct IntField {
    const char* key;
    int min;
    int max;
    int& (*ref)(Account&);
    const char* what;
};
const IntField kIntFields[] = {
    {"Port", 1, 65535, [](Account& a) -> int& { return a.port; }, "ポート番号"},
    {"LoginMode", 0, 2, [](Account& a) -> int& { return a.loginMode; }, "ログイン方式"},
    {"MaxMessageMB", 1, kMaxMessageMbLimit, [](Account& a) -> int& { return a.maxMessageMb; }, "サイズの上限"},
    {"DeleteAfterDays", 1, kMaxDeleteAfterDays, [](Account& a) -> int& { return a.deleteAfterDays; }, "削除までの日数"},
    {"CheckMinutes", mail::kScheduleMinMinutes, mail::kScheduleMaxMinutes,
     [](Account& a) -> int& { return a.schedule.minutes; }, "確認の間隔"},
    {"LoginDelay", 0, kMaxLoginDelaySeconds, [](Account& a) -> int& { return a.loginDelaySeconds; }, "LOGIN-DELAY"},
};

struct PolicyName {
    DeletePolicy policy;
    const char* name;
};
const PolicyName kPolicies[] = {
    {DeletePolicy::kNever, "never"},
    {DeletePolicy::kAfterDays, "after-days"},
    {DeletePolicy::kWhenDeletedHere, "when-deleted-here"},
};
constexpr char kPolicyKey[] = "DeletePolicy";
constexpr char kCheckKey[] = "CheckEnabled";

bool IsSaneFile(const QString& path)
{
    const QFileInfo info(path);
    return !info.exists() || (info.isFile() && info.size() <= kMaxFileBytes);
}

// Mode 0 is APOP over a plain connection; 1 and 2 are over TLS.
int DefaultPort(int loginMode) { return loginMode == 0 ? 110 : 995; }

QString Problem(const char* pattern, const char* what) { return QString::fromUtf8(pattern).arg(QString::fromUtf8(what)); }

// Reads the texts and numbers of the entry at the array's current index;
// gives the first problem, or an empty text.
QString ReadFields(const QSettings& s, Account& account)
{
    for (const TextField& field : kTextFields) {
        const QVariant value = s.value(QString::fromLatin1(field.key));
        if (!value.isValid() && !field.required)
            continue;
        const std::optional<QString> text = value.isValid() ? CheckedText(value, field.maxBytes) : std::nullopt;
        if (!text || (field.required && text->trimmed().isEmpty()))
            return Problem(value.isValid() ? kInvalid : kMissing, field.what);
        account.*field.member = text->trimmed();
    }
    for (const IntField& field : kIntFields) {
        const QVariant value = s.value(QString::fromLatin1(field.key));
        if (!value.isValid())
            continue;
        const std::optional<int> number = CheckedInt(value, field.min, field.max);
        if (!number)
            return Problem(kInvalid, field.what);
        field.ref(account) = *number;
    }
    return {};
}

// The delete policy and the schedule's switch; the same rule for problems.
QString ReadChoices(const QSettings& s, Account& account)
{
    if (const QVariant value = s.value(QString::fromLatin1(kPolicyKey)); value.isValid()) {
        const auto known = std::find_if(std::begin(kPolicies), std::end(kPolicies), [&](const PolicyName& p) {
            return value.typeId() == QMetaType::QString && value.toString() == QString::fromLatin1(p.name);
        });
        if (known == std::end(kPolicies))
            return Problem(kInvalid, "削除の方針");
        account.deletePolicy = known->policy;
    }
    if (const QVariant value = s.value(QString::fromLatin1(kCheckKey)); value.isValid()) {
        const QString text = value.typeId() == QMetaType::QString ? value.toString() : QString();
        if (text != QStringLiteral("true") && text != QStringLiteral("false"))
            return Problem(kInvalid, "自動確認");
        account.schedule.enabled = text == QStringLiteral("true");
    }
    return {};
}

std::optional<Account> ReadAccount(const QSettings& s, QString& problem)
{
    Account account;
    problem = ReadFields(s, account);
    if (problem.isEmpty())
        problem = ReadChoices(s, account);
    if (!problem.isEmpty())
        return std::nullopt;
    if (!s.contains(QStringLiteral("Port")))
        account.port = DefaultPort(account.loginMode);
    return account;
}

void WriteAccount(QSettings& s, const Account& account)
{
    Account copy = account;
    for (const TextField& field : kTextFields)
        s.setValue(QString::fromLatin1(field.key), account.*field.member);
    for (const IntField& field : kIntFields)
        s.setValue(QString::fromLatin1(field.key), field.ref(copy));
    for (const PolicyName& p : kPolicies)
        if (p.policy == account.deletePolicy)
            s.setValue(QString::fromLatin1(kPolicyKey), QString::fromLatin1(p.name));
    s.setValue(QString::fromLatin1(kCheckKey),
               account.schedule.enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

FormSettings FieldsOf(const Account& account)
{
    return {account.server, QString::number(account.port), account.user, account.loginMode};
}

// The window's fields over `account` (they are the newer of the two).
void TakeWindowFields(Account& account)
{
    const FormSettings fields = LoadFormSettings(FieldsOf(account));
    if (!fields.server.trimmed().isEmpty())
        account.server = fields.server.trimmed();
    account.user = fields.user;
    account.loginMode = fields.protocol;
    bool ok = false;
    const int port = fields.port.trimmed().toInt(&ok);
    account.port = ok && port >= 1 && port <= 65535 ? port : DefaultPort(account.loginMode);
}

AccountList FromWindowFieldsOnly()
{
    AccountList list;
    Account account;
    TakeWindowFields(account);
    if (!account.server.isEmpty())
        list.accounts.append(account);
    return list;
}

void ReadArray(QSettings& s, AccountList& list)
{
    const int current = s.value(kCurrentKey).toInt();
    const int stored = s.beginReadArray(kArray);
    const int count = std::clamp(stored, 0, kMaxAccounts);
    for (int i = 0; i < count; ++i) {
        s.setArrayIndex(i);
        QString problem;
        if (std::optional<Account> account = ReadAccount(s, problem)) {
            if (i == current)
                list.current = static_cast<int>(list.accounts.size());
            list.accounts.append(*account);
        } else {
            list.notes.append(QString::fromUtf8(kSkipped).arg(i + 1).arg(problem));
        }
    }
    s.endArray();
    if (stored > kMaxAccounts)
        list.notes.append(QString::fromUtf8(kTooMany).arg(kMaxAccounts));
}

} // namespace

QString DisplayName(const Account& account)
{
    return account.name.isEmpty() ? account.user + u'@' + account.server : account.name;
}

QString AccountKey(const Account& account)
{
    return account.user + u'@' + account.server + u':' + QString::number(account.port);
}

AccountList LoadAccounts()
{
    const QString path = FormSettingsPath();
    if (path.isEmpty() || !IsSaneFile(path))
        return FromWindowFieldsOnly();
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError || !settings.contains(kArray + QStringLiteral("/size")))
        return FromWindowFieldsOnly();
    AccountList list;
    ReadArray(settings, list);
    if (!list.accounts.isEmpty())
        TakeWindowFields(list.accounts[list.current]);
    return list;
}

bool SaveAccounts(const AccountList& list)
{
    const QString path = FormSettingsPath();
    if (path.isEmpty() || !IsSaneFile(path))
        return false;
    bool written = false;
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.remove(kArray);
        settings.beginWriteArray(kArray, static_cast<int>(list.accounts.size()));
        for (int i = 0; i < list.accounts.size(); ++i) {
            settings.setArrayIndex(i);
            WriteAccount(settings, list.accounts[i]);
        }
        settings.endArray();
        settings.setValue(kCurrentKey, list.current);
        settings.sync();
        written = settings.status() == QSettings::NoError;
    }
    if (written && list.current >= 0 && list.current < list.accounts.size())
        SaveFormSettings(FieldsOf(list.accounts[list.current]));
    return written;
}

} // namespace ui
