#pragma once
// "サインインの設定": the person's own OAuth2 client for a provider profile
// (client ID, optional client secret, and for Microsoft the tenant), written
// to the profile's group in the settings file on OK. An emptied field falls
// back to the build's value.

#include <QDialog>

#include "oauth/profile.h"

class QLineEdit;

class TSignInSettingsDlg : public QDialog {
    Q_OBJECT

public:
    // `explanation` (plain text, may be empty) is shown above the fields.
    TSignInSettingsDlg(QWidget* parent, const oauth::Profile& profile, const QString& explanation);

    // Writes the fields to the settings file (see ui/form_settings.h).
    void Save() const;

private:
    QLineEdit* AddField(const char* name, const QString& label, const QString& value);

    QString profileName_;
    QLineEdit* clientId_ = nullptr;
    QLineEdit* clientSecret_ = nullptr;
    QLineEdit* tenant_ = nullptr;
};
