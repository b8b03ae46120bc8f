/*
 * Builds a form of line edits filled from a provider profile and hands the edited text to
 * oauth::SaveClient. OK and Cancel only end the dialog; writing happens in Save(), which the
 * constructor connects to no button, so the caller has to call it. The line edits themselves hold
 * the state between the two, and the tenant field exists only for some profiles.
 */
#include "ui/signin_settings_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QVBoxLayout>

#include "ui/form_settings.h"
#include "ui/widget_names.h"

using ui::Named;

TSignInSettingsDlg::TSignInSettingsDlg(QWidget* parent, const oauth::Profile& profile, const QString& explanation)
    : QDialog(parent), profileName_(profile.name)
{
    Named(this, "SignInSettingsDlg");
    setWindowTitle(QStringLiteral("サインインの設定"));
    auto* layout = new QVBoxLayout(this);
    auto* text = Named(new QLabel(explanation, this), "SignInSettingsExplanation");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setVisible(!explanation.isEmpty());
    layout->addWidget(text);
    auto* fields = new QFormLayout;
    // AddField() finds the form by this name, so naming it and adding it to the dialog's layout
    // must both come before the first AddField() call.
    fields->setObjectName(QStringLiteral("SignInSettingsFields"));
    layout->addLayout(fields);
    clientId_ = AddField("SignInSettingsClientId", QStringLiteral("クライアント ID"), profile.clientId);
    clientSecret_ = AddField("SignInSettingsClientSecret", QStringLiteral("クライアント シークレット（任意）"),
                             profile.clientSecret);
    // Only a profile whose addresses name a tenant has one to choose.
    if (profile.authorizeUrl.contains(QLatin1String("{tenant}")) || profile.tokenUrl.contains(QLatin1String("{tenant}")))
        tenant_ = AddField("SignInSettingsTenant", QStringLiteral("テナント"), profile.tenant);
    auto* buttons = Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this),
                          "SignInSettingsButtons");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QLineEdit* TSignInSettingsDlg::AddField(const char* name, const QString& label, const QString& value)
{
    auto* edit = Named(new QLineEdit(value, this), name);
    edit->setMaxLength(512);
    edit->setMinimumWidth(320);
    auto* caption = Named(new QLabel(label, this), name);
    // Named() has just given the caption the edit's own name. Adding "Label" keeps a search by
    // name unambiguous, as in "SignInSettingsTenantLabel", and the accessible description is set
    // again to match.
    caption->setObjectName(QLatin1String(name) + QStringLiteral("Label"));
    caption->setAccessibleDescription(caption->objectName());
    caption->setBuddy(edit);
    auto* form = findChild<QFormLayout*>(QStringLiteral("SignInSettingsFields"));
    form->addRow(caption, edit);
    return edit;
}

void TSignInSettingsDlg::Save() const
{
    const QString path = ui::FormSettingsPath();
    // Without a settings path nothing is written.
    if (path.isEmpty())
        return;
    QSettings settings(path, QSettings::IniFormat);
    // tenant_ is null when neither address contains "{tenant}"; an empty tenant is passed then.
    oauth::SaveClient(settings, profileName_, clientId_->text(), clientSecret_->text(),
                      tenant_ != nullptr ? tenant_->text() : QString());
    settings.sync();
}
