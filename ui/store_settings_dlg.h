#pragma once
// "受信箱の設定": what the next 受信 deletes from the server, for the
// current account: nothing (the default), what was stored here at least N
// days ago, or what was moved to the trash here. Opened with open(); the
// caller reads the choice once it is accepted.

#include <QDialog>

#include "ui/account_list.h"

class QRadioButton;
class QSpinBox;

namespace ui {

class StoreSettingsDlg : public QDialog {
    Q_OBJECT

public:
    // `host` is the account's server: what its provider does with a message
    // popped or deleted over POP3 is said below the choices.
    StoreSettingsDlg(DeletePolicy policy, int days, const QString& host, QWidget* parent = nullptr);

    DeletePolicy Policy() const;
    int Days() const; // 1..kMaxDeleteAfterDays

private:
    QRadioButton* never_;
    QRadioButton* afterDays_;
    QRadioButton* whenDeletedHere_;
    QSpinBox* days_;
};

// In plain words, what the provider behind `host` does with a message that
// POP3 retrieves or deletes; a general sentence for any other server.
QString ProviderDeleteNote(const QString& host);

} // namespace ui
