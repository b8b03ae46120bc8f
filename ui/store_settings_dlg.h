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
    StoreSettingsDlg(DeletePolicy policy, int days, QWidget* parent = nullptr);

    DeletePolicy Policy() const;
    int Days() const; // 1..kMaxDeleteAfterDays

private:
    QRadioButton* never_;
    QRadioButton* afterDays_;
    QRadioButton* whenDeletedHere_;
    QSpinBox* days_;
};

} // namespace ui
