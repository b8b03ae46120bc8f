#include "ui/password_dlg.h"

#include "ui/secret_text.h"
#include "ui_PasswordDlg.h"

namespace {
const char kNoKeyringTip[] = "キーリングを利用できません";
} // namespace

TPasswordDlg::TPasswordDlg(QWidget* parent, const QString& caption, const QString& prompt, bool keyringUsable)
    : QDialog(parent)
    , ui_(std::make_unique<Ui::TPasswordDlg>())
{
    ui_->setupUi(this);
    setWindowTitle(caption);
    ui_->PromptLabel->setText(prompt);
    ui_->CheckBox_SaveToKeyring->setEnabled(keyringUsable);
    if (!keyringUsable)
        ui_->CheckBox_SaveToKeyring->setToolTip(QString::fromUtf8(kNoKeyringTip));
}

TPasswordDlg::~TPasswordDlg() = default;

QString TPasswordDlg::labelText() const { return ui_->PromptLabel->text(); }

QLineEdit::EchoMode TPasswordDlg::textEchoMode() const { return ui_->PasswordEdit->echoMode(); }

void TPasswordDlg::setTextValue(const QString& text) { ui_->PasswordEdit->setText(text); }

bool TPasswordDlg::SaveToKeyring() const
{
    return ui_->CheckBox_SaveToKeyring->isEnabled() && ui_->CheckBox_SaveToKeyring->isChecked();
}

base::Secret TPasswordDlg::TakePassword()
{
    QString typed = ui_->PasswordEdit->text();
    // setText, not clear(): clear() would keep the characters in the undo
    // history. Afterwards `typed` is the only holder of the text it wipes.
    ui_->PasswordEdit->setText(QString());
    return ui::TakeSecret(typed);
}
