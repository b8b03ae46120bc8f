/*
 * Asks for a password and, once OfferSignIn is called, offers a browser sign-in beside it. The
 * sign-in itself runs in the caller, which reports its progress through the Show and Set methods
 * while exec() runs. Both OK and FinishSignIn close the dialog as accepted, so signedIn_ is what
 * tells them apart.
 */
#include "ui/password_dlg.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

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
    // A disabled box counts as no even if it is checked.
    return ui_->CheckBox_SaveToKeyring->isEnabled() && ui_->CheckBox_SaveToKeyring->isChecked();
}

// Empties the field, so a second call gives an empty secret.
base::Secret TPasswordDlg::TakePassword()
{
    QString typed = ui_->PasswordEdit->text();
    // setText, not clear(): clear() would keep the characters in the undo
    // history. Afterwards `typed` is the only holder of the text it wipes.
    ui_->PasswordEdit->setText(QString());
    return ui::TakeSecret(typed);
}

// Call it once per dialog: each call adds a connection, and a click would run every handler added.
void TPasswordDlg::OfferSignIn(const QString& note, bool passwordAllowed, std::function<void()> onSignIn)
{
    ui_->SignInNoteLabel->setText(note);
    ui_->SignInNoteLabel->setVisible(!note.isEmpty());
    ui_->Button_SignInBrowser->setVisible(true);
    ui_->PasswordEdit->setEnabled(passwordAllowed);
    ui_->ButtonBox->button(QDialogButtonBox::Ok)->setEnabled(passwordAllowed);
    if (!passwordAllowed)
        ui_->Button_SignInBrowser->setFocus();
    connect(ui_->Button_SignInBrowser, &QPushButton::clicked, this, std::move(onSignIn));
}

void TPasswordDlg::SetKeyringText(const QString& text) { ui_->CheckBox_SaveToKeyring->setText(text); }

void TPasswordDlg::SetSignInRunning(bool running) { ui_->Button_SignInBrowser->setEnabled(!running); }

void TPasswordDlg::ShowSignInStatus(const QString& text)
{
    ui_->SignInStatusLabel->setText(text);
    ui_->SignInStatusLabel->setVisible(!text.isEmpty());
}

void TPasswordDlg::ShowSignInAddress(const QUrl& address)
{
    ui_->SignInAddressEdit->setText(address.toString(QUrl::FullyEncoded));
    // Setting the text leaves the cursor at its end; moving it back shows a long address from its
    // scheme and host.
    ui_->SignInAddressEdit->setCursorPosition(0);
    ui_->SignInAddressEdit->setVisible(true);
}

void TPasswordDlg::ShowDeviceCode(const QString& code, const QUrl& address, std::function<bool(const QUrl&)> open)
{
    code_ = code;
    address_ = address;
    ui_->DeviceCodeLabel->setText(code);
    ui_->DeviceCodeLabel->setVisible(true);
    ui_->DeviceButtons->setVisible(true);
    ShowSignInAddress(address);
    // Drops the connections of an earlier code, or one click would open the address twice.
    ui_->Button_CopyCode->disconnect(this);
    ui_->Button_OpenAddress->disconnect(this);
    connect(ui_->Button_CopyCode, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(code_); });
    connect(ui_->Button_OpenAddress, &QPushButton::clicked, this, [this, open] { open(address_); });
}

void TPasswordDlg::FinishSignIn()
{
    // Set before accept(), so it already holds when exec() returns to the caller.
    signedIn_ = true;
    accept();
}
