#pragma once
// "アカウントの設定": the person types an e-mail address, the look-up of
// setup/lookup.h proposes server, port, security, login mode and user name
// and says where it found them; the person may correct any field and
// accepts with OK. Nothing is sent to the proposed server here, least of all
// a password. A server outside the address's domain (RFC 6186 section 6) is
// accepted only once the person ticks the question's box.
//
// Standalone: open it with open() (or show()) and take the proposal from
// ProposalAccepted, or from Accepted() after accepted().

#include <QDialog>

#include "setup/lookup.h"
#include "setup/proposal.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QDialogButtonBox;

class TAccountSetupDlg : public QDialog {
    Q_OBJECT

public:
    // `address` (may be empty) is put in the address field and looked up at
    // once when it is not empty. `options` are the look-up's (tests point it
    // at stand-ins); the main window passes none.
    explicit TAccountSetupDlg(QWidget* parent = nullptr, const QString& address = {},
                              setup::LookupOptions options = {});

    // The settings as the fields show them when OK was pressed (the
    // proposal as found, with the person's corrections).
    setup::Proposal Accepted() const { return accepted_; }

    // Looks up the address field's text (the 検索 button).
    void Find();

signals:
    void ProposalAccepted(const setup::Proposal& proposal);

public slots:
    void accept() override;

private:
    void BuildFields(QFormLayout* form);
    QLineEdit* AddLine(QFormLayout* form, const char* name, const QString& label);
    QLabel* AddText(const char* name);
    void OnFinished(const setup::Outcome& outcome);
    void Show(const setup::Proposal& p);
    void UpdateOk();
    setup::Proposal FromFields() const;

    setup::Lookup lookup_;
    setup::Proposal found_;
    setup::Proposal accepted_;
    bool haveProposal_ = false;
    QLineEdit* address_ = nullptr;
    QPushButton* find_ = nullptr;
    QLabel* status_ = nullptr;
    QLineEdit* server_ = nullptr;
    QLineEdit* port_ = nullptr;
    QComboBox* security_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* source_ = nullptr;
    QCheckBox* confirm_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};
