#include "ui/account_setup_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <algorithm>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widget_names.h"

namespace {

using ui::Named;

QLabel* PlainLabel(QLabel* label)
{
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The security choices, in the order of setup::Security.
const char* const kSecurityTexts[] = {"SSL/TLS（ポート 995 など）", "STLS（ポート 110 など）", "なし（暗号化しない）"};
// The login modes, in the words of the main window's RadioGroup_Protocol.
const char* const kProtocolTexts[] = {"POP3サーバーに、APOPでログイン", "POP3（SSL）サーバーに、平文でログイン",
                                      "POP3（SSL）サーバーに、APOPでログイン"};

} // namespace

TAccountSetupDlg::TAccountSetupDlg(QWidget* parent, const QString& address, setup::LookupOptions options)
    : QDialog(parent), lookup_(std::move(options))
{
    Named(this, "AccountSetupDlg");
    setWindowTitle(QStringLiteral("アカウントの設定"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* caption = Named(new QLabel(QStringLiteral("メールアドレス(&A)"), this), "AccountSetupAddressLabel");
    address_ = Named(new QLineEdit(address, this), "AccountSetupAddress");
    address_->setMaxLength(320);
    address_->setMinimumWidth(280);
    caption->setBuddy(address_);
    find_ = Named(new QPushButton(QStringLiteral("検索(&F)"), this), "AccountSetupFind");
    row->addWidget(caption);
    row->addWidget(address_, 1);
    row->addWidget(find_);
    layout->addLayout(row);
    status_ = Named(PlainLabel(new QLabel(QStringLiteral("メールアドレスを入力して「検索」を押してください。"), this)),
                    "AccountSetupStatus");
    layout->addWidget(status_);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    BuildFields(form);
    note_ = AddText("AccountSetupNote");
    source_ = AddText("AccountSetupSource");
    confirm_ = Named(new QCheckBox(this), "AccountSetupConfirm");
    confirm_->setVisible(false);
    layout->addWidget(note_);
    layout->addWidget(source_);
    layout->addWidget(confirm_);
    buttons_ = Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "AccountSetupButtons");
    buttons_->button(QDialogButtonBox::Ok)->setAutoDefault(false);
    find_->setDefault(true);
    layout->addWidget(buttons_);

    connect(find_, &QPushButton::clicked, this, &TAccountSetupDlg::Find);
    connect(address_, &QLineEdit::returnPressed, this, &TAccountSetupDlg::Find);
    connect(&lookup_, &setup::Lookup::Progress, status_, &QLabel::setText);
    connect(&lookup_, &setup::Lookup::Finished, this, &TAccountSetupDlg::OnFinished);
    connect(confirm_, &QCheckBox::toggled, this, &TAccountSetupDlg::UpdateOk);
    connect(server_, &QLineEdit::textChanged, this, &TAccountSetupDlg::UpdateOk);
    connect(buttons_, &QDialogButtonBox::accepted, this, &TAccountSetupDlg::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(this, &QDialog::finished, &lookup_, &setup::Lookup::Cancel);
    UpdateOk();
    if (!address.trimmed().isEmpty())
        Find();
}

void TAccountSetupDlg::BuildFields(QFormLayout* form)
{
    server_ = AddLine(form, "AccountSetupServer", QStringLiteral("POP3 サーバー(&S)"));
    port_ = AddLine(form, "AccountSetupPort", QStringLiteral("ポート(&P)"));
    port_->setValidator(new QIntValidator(1, 65535, port_));
    security_ = Named(new QComboBox(this), "AccountSetupSecurity");
    for (const char* text : kSecurityTexts)
        security_->addItem(QString::fromUtf8(text));
    protocol_ = Named(new QComboBox(this), "AccountSetupProtocol");
    for (const char* text : kProtocolTexts)
        protocol_->addItem(QString::fromUtf8(text));
    form->addRow(Named(new QLabel(QStringLiteral("暗号化(&E)"), this), "AccountSetupSecurityLabel"), security_);
    form->addRow(Named(new QLabel(QStringLiteral("ログイン方法(&L)"), this), "AccountSetupProtocolLabel"), protocol_);
    user_ = AddLine(form, "AccountSetupUserId", QStringLiteral("ユーザー名(&U)"));
}

QLineEdit* TAccountSetupDlg::AddLine(QFormLayout* form, const char* name, const QString& label)
{
    auto* edit = Named(new QLineEdit(this), name);
    edit->setMaxLength(320);
    auto* caption = new QLabel(label, this);
    caption->setObjectName(QLatin1String(name) + QStringLiteral("Label"));
    caption->setAccessibleDescription(caption->objectName());
    caption->setBuddy(edit);
    form->addRow(caption, edit);
    return edit;
}

QLabel* TAccountSetupDlg::AddText(const char* name)
{
    auto* label = Named(PlainLabel(new QLabel(this)), name);
    label->setVisible(false);
    return label;
}

void TAccountSetupDlg::Find()
{
    haveProposal_ = false;
    confirm_->setVisible(false);
    confirm_->setChecked(false);
    note_->setVisible(false);
    source_->setVisible(false);
    status_->setText(QStringLiteral("検索しています…"));
    UpdateOk();
    lookup_.Start(address_->text());
}

void TAccountSetupDlg::OnFinished(const setup::Outcome& outcome)
{
    if (outcome.kind != setup::Outcome::Kind::kProposed) {
        status_->setText(outcome.message);
        UpdateOk();
        return;
    }
    status_->setText(QStringLiteral("見つかりました。内容を確かめて「OK」を押してください。"));
    Show(outcome.proposal);
}

void TAccountSetupDlg::Show(const setup::Proposal& p)
{
    found_ = p;
    haveProposal_ = true;
    server_->setText(p.host);
    port_->setText(QString::number(p.port));
    security_->setCurrentIndex(static_cast<int>(p.security));
    protocol_->setCurrentIndex(p.loginMode);
    user_->setText(p.user);
    note_->setText(p.note);
    note_->setVisible(!p.note.isEmpty());
    source_->setText(QStringLiteral("見つけた場所: ") + p.source);
    source_->setVisible(true);
    confirm_->setText(p.question);
    confirm_->setChecked(false);
    confirm_->setVisible(p.needsConfirmation);
    UpdateOk();
    // The notes have just grown: the dialog grows with them, once they are
    // laid out, rather than squeezing the fields.
    QMetaObject::invokeMethod(this, [this] { resize(width(), std::max(height(), sizeHint().height())); },
                              Qt::QueuedConnection);
}

void TAccountSetupDlg::UpdateOk()
{
    const bool confirmed = !found_.needsConfirmation || confirm_->isChecked();
    const bool ok = haveProposal_ && !server_->text().trimmed().isEmpty() && confirmed;
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

setup::Proposal TAccountSetupDlg::FromFields() const
{
    setup::Proposal p = found_;
    p.host = server_->text().trimmed();
    p.port = static_cast<quint16>(port_->text().toUInt());
    p.security = static_cast<setup::Security>(security_->currentIndex());
    p.loginMode = protocol_->currentIndex();
    p.user = user_->text();
    return p;
}

void TAccountSetupDlg::accept()
{
    if (!buttons_->button(QDialogButtonBox::Ok)->isEnabled())
        return;
    accepted_ = FromFields();
    emit ProposalAccepted(accepted_);
    QDialog::accept();
}
