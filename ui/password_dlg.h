#pragma once
// The masked password prompt of a mail run, with a check box (off by default)
// that asks to keep the password in the system keyring. For a host with an
// OAuth2 profile it also offers the browser sign-in; the dialog only shows
// it, the sign-in itself is run by ui::OAuthLogins.

#include <QDialog>
#include <QLineEdit>
#include <QUrl>
#include <functional>
#include <memory>

#include "base/secret.h"

namespace Ui {
class TPasswordDlg;
}

class TPasswordDlg : public QDialog {
    Q_OBJECT

public:
    // Captioned `caption`, with `prompt` above the field. Without a usable
    // keyring the check box is disabled and its tool tip says why.
    TPasswordDlg(QWidget* parent, const QString& caption, const QString& prompt, bool keyringUsable);
    ~TPasswordDlg() override;

    QString labelText() const;
    QLineEdit::EchoMode textEchoMode() const;
    // Types `text` into the field, as the user would.
    void setTextValue(const QString& text);

    // True when the user checked "save to the keyring".
    bool SaveToKeyring() const;
    // The typed text as UTF-8 in wiped memory; the field is emptied and the
    // program's copy of the text wiped.
    base::Secret TakePassword();

    // ---- the sign-in, for a host with a profile ----
    // Shows the sign-in button and `note` below the field. Without
    // `passwordAllowed` the field and OK are disabled: only the sign-in ends
    // the prompt with Accepted. `onSignIn` runs when the button is pressed.
    void OfferSignIn(const QString& note, bool passwordAllowed, std::function<void()> onSignIn);
    // The keyring check box's text, when it keeps a sign-in too.
    void SetKeyringText(const QString& text);
    // While a sign-in runs the button is disabled.
    void SetSignInRunning(bool running);
    // A status or failure line, as plain text.
    void ShowSignInStatus(const QString& text);
    // The address the browser was sent to, selectable for copying by hand.
    void ShowSignInAddress(const QUrl& address);
    // The code to enter at `address`, with buttons to copy it and to open the
    // address through `open`.
    void ShowDeviceCode(const QString& code, const QUrl& address, std::function<bool(const QUrl&)> open);
    // Ends the prompt with Accepted as signed in.
    void FinishSignIn();
    // True when the prompt ended by a sign-in rather than a typed password.
    bool SignedIn() const { return signedIn_; }

private:
    std::unique_ptr<Ui::TPasswordDlg> ui_;
    bool signedIn_ = false;
    QString code_;
    QUrl address_;
};
