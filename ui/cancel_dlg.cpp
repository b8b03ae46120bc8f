#include "ui/cancel_dlg.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui_CancelDlg.h"

namespace {
constexpr int kClientWidth = 238;
constexpr int kClientHeight = 87;
constexpr int kResultCancel = 2;
} // namespace

TCancelDlg::TCancelDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , ui_(std::make_unique<Ui::TCancelDlg>())
{
    ui_->setupUi(this);
    connect(ui_->CancelBtn, &QPushButton::clicked, this, &TCancelDlg::reject);
    FormCreate();
}

TCancelDlg::~TCancelDlg() = default;

void TCancelDlg::FormCreate()
{
    setFixedSize(kClientWidth, kClientHeight);
    // The comment spans the client width at the top.
    QLabel* label = ui_->CommentLabel;
    label->setGeometry(0, 0, kClientWidth, label->height());
}

QLabel* TCancelDlg::CommentLabel() const { return ui_->CommentLabel; }

void TCancelDlg::reject()
{
    SetModalResult(kResultCancel);
    if (onCancel_) {
        // The handler may clear or replace itself.
        const std::function<void()> handler = onCancel_;
        handler();
    }
}

void TCancelDlg::ShowWithoutWaiting()
{
    modalResult_ = 0;
    setWindowModality(Qt::ApplicationModal);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
}
