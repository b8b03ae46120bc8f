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

    // Update List, answering what it shows on the way: see Answerer.
    void Update()
    {
        answers_ = std::make_unique<Answerer>(server_->Password());
        Get<QPushButton>("Button_Update").click();
    }

    // While alive, answers every password prompt with the server's password
    // and the keyring box ticked, and closes every message box; counts both.
    class Answerer {
    public:
        explicit Answerer(const std::string& password)
        {
            QObject::connect(&timer_, &QTimer::timeout, [this, password] {
                QWidget* modal = QApplication::activeModalWidget();
                if (modal == nullptr || !modal->isVisible())
                    return;
                if (auto* prompt = qobject_cast<TPasswordDlg*>(modal)) {
                    ++prompts;
                    prompt->findChild<QCheckBox*>("CheckBox_SaveToKeyring")->setChecked(true);
                    prompt->setTextValue(QString::fromStdString(password));
                    prompt->accept();
                } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    boxes << box->text();
                    box->accept();
                }
            });
            timer_.start(10);
        }
        int prompts = 0;
        QStringList boxes;

    private:
        QTimer timer_;
    };

    int Rows() { return Get<QTreeView>("ListView1").model()->rowCount(); }

    std::unique_ptr<Answerer> answers_;
    static std::unique_ptr<fixtures::SessionBus> bus_;
    static std::unique_ptr<DovecotServer> server_;
};

std::unique_ptr<fixtures::SessionBus> KeyringDovecot::bus_;
std::unique_ptr<DovecotServer> KeyringDovecot::server_;

TEST_F(KeyringDovecot, FirstRunAsksAndStoresTheNextLogsInWithoutAsking)
{
    Update();
    EXPECT_EQ(answers_->prompts, 1);
    EXPECT_EQ(answers_->boxes, QStringList{});
    EXPECT_EQ(dlg().ModalResult(), mail::kResultOk);
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Stored(), std::optional(QString::fromStdString(server_->Password())));

    Update();
    EXPECT_EQ(answers_->prompts, 0) << "the stored password is used";
    EXPECT_EQ(dlg().ModalResult(), mail::kResultOk);
    EXPECT_EQ(Rows(), 1);
}

TEST_F(KeyringDovecot, AStoredPasswordTheServerRefusesIsDeleted)
{
    Store(QStringLiteral("an-old-password"));
    Update();
    EXPECT_EQ(answers_->prompts, 0) << "the stored password is tried first";
    EXPECT_EQ(answers_->boxes,
              (QStringList{QString::fromUtf8("ERROR: APOP\n\nユーザー ID かパスワード（またはサインイン）が正しくありません。\n"
                                             "サーバーの応答: -ERR [AUTH] Authentication failed."),
                           QString::fromUtf8("Abortされました")}));
    EXPECT_EQ(Stored(), std::optional<QString>());

    // The next run asks again, and keeps the password the server accepts.
    Update();
    EXPECT_EQ(answers_->prompts, 1);
    EXPECT_EQ(dlg().ModalResult(), mail::kResultOk);
    EXPECT_EQ(Stored(), std::optional(QString::fromStdString(server_->Password())));
}

} // namespace
