// The keyring through real runs: Update List in the window against the
// Dovecot fixture, with gnome-keyring-daemon on a private session bus. The
// first run asks and stores, the next logs in without asking, and a stored
// password the server refuses is deleted and asked for again.

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <memory>
#include <optional>
#include <qt6keychain/keychain.h>

#include "form_fixture.h"
#include "keyring_peek.h"
#include "modal_helpers.h"
#include "tests/fixtures/dovecot_fixture.h"
#include "tests/fixtures/keyring_fixture.h"
#include "ui/password_dlg.h"

namespace {

using fixtures::DovecotServer;

class KeyringDovecot : public uitest::FormTest {
protected:
    static void SetUpTestSuite()
    {
        bus_ = std::make_unique<fixtures::SessionBus>(fixtures::SessionBus::Keyring::kGnomeKeyring);
        server_ = std::make_unique<DovecotServer>();
        server_->AddMessage("Subject: one\r\nFrom: a@example.jp\r\n\r\nbody\r\n");
    }
    static void TearDownTestSuite()
    {
        server_.reset();
        bus_.reset();
    }

    void SetUp() override
    {
        Get<QComboBox>("ComboBox_Server").setEditText(DovecotServer::kHost);
        Get<QLineEdit>("LabeledEdit_Port").setText(QString::number(server_->PlainPort()));
        Get<QLineEdit>("LabeledEdit_UserID").setText(QString::fromStdString(server_->User()));
    }

    static QString Key()
    {
        return QString::fromStdString(server_->User() + "@" + DovecotServer::kHost + ":"
                                      + std::to_string(server_->PlainPort()));
    }

    static std::optional<QString> Stored() { return uitest::StoredUnder(Key()); }
    static void Store(const QString& password) { uitest::StoreUnder(Key(), password); }

    // Update List to its end: the password prompt, when `prompted`, answered
    // with the server's password and the keyring box ticked; then `boxes`
    // boxes closed. Gives the boxes' texts.
    QStringList Update(bool prompted, int boxes = 0)
    {
        Get<QPushButton>("Button_Update").click();
        if (prompted) {
            if (!uitest::OnModal<TPasswordDlg>([](TPasswordDlg& prompt) {
                    prompt.findChild<QCheckBox*>("CheckBox_SaveToKeyring")->setChecked(true);
                    prompt.setTextValue(QString::fromStdString(server_->Password()));
                    prompt.accept();
                }))
                return {};
        }
        QStringList texts;
        for (int i = 0; i < boxes; ++i)
            texts << uitest::CloseNextBox().text;
        EXPECT_TRUE(WaitForCommandEnd());
        // No prompt left open: one that was not expected holds the run.
        EXPECT_EQ(uitest::ModalOf<TPasswordDlg>(), nullptr);
        return texts;
    }

    int Rows() { return Get<QTreeView>("ListView1").model()->rowCount(); }

    static std::unique_ptr<fixtures::SessionBus> bus_;
    static std::unique_ptr<DovecotServer> server_;
};

std::unique_ptr<fixtures::SessionBus> KeyringDovecot::bus_;
std::unique_ptr<DovecotServer> KeyringDovecot::server_;

TEST_F(KeyringDovecot, FirstRunAsksAndStoresTheNextLogsInWithoutAsking)
{
    EXPECT_EQ(Update(true), QStringList{});
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Stored(), std::optional(QString::fromStdString(server_->Password())));

    // The stored password is used: a prompt would hold the run.
    EXPECT_EQ(Update(false), QStringList{});
    EXPECT_EQ(Rows(), 1);
}

TEST_F(KeyringDovecot, AStoredPasswordTheServerRefusesIsDeleted)
{
    Store(QStringLiteral("an-old-password"));
    // The stored password is tried first, without a prompt.
    EXPECT_EQ(Update(false, 2),
              (QStringList{QString::fromUtf8("ERROR: APOP\n\nユーザー ID かパスワード（またはサインイン）が正しくありません。\n"
                                             "サーバーの応答: -ERR [AUTH] Authentication failed."),
                           QString::fromUtf8("Abortされました")}));
    EXPECT_EQ(Stored(), std::optional<QString>());

    // The next run asks again, and keeps the password the server accepts.
    EXPECT_EQ(Update(true), QStringList{});
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Stored(), std::optional(QString::fromStdString(server_->Password())));
}

} // namespace
