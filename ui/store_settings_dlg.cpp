/*
 * Offers three exclusive choices about deleting mail from the server and shows a note that depends
 * on the account's host. The constructor turns the given policy and days into widget state;
 * Policy() and Days() read that state back, so no second copy can drift from what is shown.
 * Nothing is stored here: the caller reads both getters after the dialog is accepted.
 * ProviderDeleteNote() is a plain table lookup that also works without the dialog.
 */
#include "ui/store_settings_dlg.h"

#include <QDialogButtonBox>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/widget_names.h"

namespace ui {

namespace {

// What a provider does with a popped or deleted message, by its POP3 hosts.
struct ProviderNote {
    // Unused places hold nullptr, which the lookup skips. Write hosts in lower case, since the
    // lookup lowers only the name it is given.
    const char* hosts[3];
    const char* words;
};
constexpr ProviderNote kProviderNotes[] = {
    {{"pop.gmail.com", "pop.googlemail.com", nullptr},
     "Gmail は POP3 で受信したメッセージを、Gmail のウェブの設定（POP でアクセスしたときの処理）に従って、"
     "残すか、アーカイブするか、削除します。"},
    {{"outlook.office365.com", "pop-mail.outlook.com", "pop3.live.com"},
     "Outlook.com では、POP3 でサーバーから削除したメッセージはウェブの受信トレイからも削除されます。"},
};
constexpr const char* kGeneralNote =
    "サーバーから削除したメッセージは、同じメールボックスを読む他の端末やウェブメールからも見えなくなります。";

} // namespace

QString ProviderDeleteNote(const QString& host)
{
    // The whole name has to match after trimming and lowering: " POP.Gmail.com " finds the first
    // entry, while "mail.pop.gmail.com" gets the general note.
    const QString name = host.trimmed().toLower();
    for (const ProviderNote& note : kProviderNotes)
        for (const char* h : note.hosts)
            if (h != nullptr && name == QLatin1String(h))
                return QString::fromUtf8(note.words);
    return QString::fromUtf8(kGeneralNote);
}

// The radio buttons all have the dialog as parent, and that is what makes them exclude one
// another, even though afterDays_ sits in a nested row layout.
StoreSettingsDlg::StoreSettingsDlg(DeletePolicy policy, int days, const QString& host, QWidget* parent)
    : QDialog(parent)
    , never_(Named(new QRadioButton(QString::fromUtf8("サーバーから削除しない"), this), "RadioButton_DeleteNever"))
    , afterDays_(Named(new QRadioButton(QString::fromUtf8("保存してから"), this), "RadioButton_DeleteAfterDays"))
    , whenDeletedHere_(Named(new QRadioButton(QString::fromUtf8("ここでゴミ箱へ移動したらサーバーから削除する"), this),
                             "RadioButton_DeleteWhenDeletedHere"))
    , days_(Named(new QSpinBox(this), "SpinBox_DeleteAfterDays"))
{
    Named(this, "StoreSettingsDlg");
    setWindowTitle(QString::fromUtf8("受信箱の設定"));
    days_->setRange(1, kMaxDeleteAfterDays);
    // A number outside the range is pulled to the nearest end, so 0 days shows as 1.
    days_->setValue(std::clamp(days, 1, kMaxDeleteAfterDays));
    auto* daysLabel = new QLabel(QString::fromUtf8("日後にサーバーから削除する"), this);
    // The sentence is split around the spin box, so its accessible name joins both halves.
    days_->setAccessibleName(afterDays_->text() + QStringLiteral(" … ") + daysLabel->text());

    auto* afterRow = new QHBoxLayout;
    afterRow->addWidget(afterDays_);
    afterRow->addWidget(days_);
    afterRow->addWidget(daysLabel);
    afterRow->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8("受信したメッセージをサーバーから削除するか:"), this));
    layout->addWidget(never_);
    layout->addLayout(afterRow);
    layout->addWidget(whenDeletedHere_);
    auto* note = Named(new QLabel(ProviderDeleteNote(host), this), "Label_ProviderDeleteNote");
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addWidget(buttons);

    (policy == DeletePolicy::kAfterDays         ? afterDays_
     : policy == DeletePolicy::kWhenDeletedHere ? whenDeletedHere_
                                                : never_)
        ->setChecked(true);
    // The toggled signal reports only later changes. If another choice starts out checked,
    // afterDays_ never toggles here, and without this line the spin box would stay enabled.
    days_->setEnabled(afterDays_->isChecked());
    connect(afterDays_, &QRadioButton::toggled, days_, &QSpinBox::setEnabled);
}

DeletePolicy StoreSettingsDlg::Policy() const
{
    if (afterDays_->isChecked())
        return DeletePolicy::kAfterDays;
    if (whenDeletedHere_->isChecked())
        return DeletePolicy::kWhenDeletedHere;
    // kNever is the fallback here just as in the constructor, so an unclear state deletes nothing.
    return DeletePolicy::kNever;
}

// Gives the number even when another policy is chosen; it has meaning only together with
// kAfterDays.
int StoreSettingsDlg::Days() const { return days_->value(); }

} // namespace ui
