/*
 * Shows a run's comment line, an optional progress bar and a Cancel button, and records how the
 * run ended. The window has a fixed size that only ShowCount and HideCount switch between two
 * heights. Cancelling does not close the dialog: reject() stores the result and calls the owner's
 * handler, and the owner hides the window later.
 */
#include "ui/cancel_dlg.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <algorithm>
#include <climits>

#include "ui_CancelDlg.h"

namespace {
constexpr int kClientWidth = 238;
constexpr int kClientHeight = 87;
constexpr int kResultCancel = 2;
constexpr int kBarMargin = 8; // below the bar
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

// Defined here because the header only forward-declares Ui::TCancelDlg, which unique_ptr must see
// whole to delete.
TCancelDlg::~TCancelDlg() = default;

void TCancelDlg::FormCreate()
{
    // The comment spans the client width at the top.
    QLabel* label = ui_->CommentLabel;
    label->setGeometry(0, 0, kClientWidth, label->height());
    HideCount();
}

QLabel* TCancelDlg::CommentLabel() const { return ui_->CommentLabel; }

QProgressBar* TCancelDlg::ReceiveBar() const { return ui_->ProgressBar_Receive; }

void TCancelDlg::ShowCount(std::size_t done, std::size_t total)
{
    QProgressBar* bar = ui_->ProgressBar_Receive;
    // QProgressBar counts in int; a count past it is clamped, not wrapped.
    const int maximum = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(total, 1), INT_MAX));
    // The range comes before the value, as QProgressBar ignores a value outside its range. A total
    // of 0 was raised to 1, because the range 0 to 0 would show a busy indicator.
    bar->setRange(0, maximum);
    if (bar->isHidden()) {
        // QRect::bottom() is the last row inside the bar, so the + 1 gives the first row below it.
        setFixedSize(kClientWidth, bar->geometry().bottom() + 1 + kBarMargin);
        bar->show();
    }
    bar->setValue(static_cast<int>(std::min<std::size_t>(done, static_cast<std::size_t>(maximum))));
}

void TCancelDlg::HideCount()
{
    ui_->ProgressBar_Receive->hide();
    ui_->ProgressBar_Receive->reset();
    setFixedSize(kClientWidth, kClientHeight);
}

void TCancelDlg::reject()
{
    // Set before the handler runs, so the handler already finds result 2.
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
