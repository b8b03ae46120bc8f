#pragma once
// The masked password prompt of a mail run, with a check box (off by default)
// that asks to keep the password in the system keyring.

#include <QDialog>
#include <QLineEdit>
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

private:
    std::unique_ptr<Ui::TPasswordDlg> ui_;
};
