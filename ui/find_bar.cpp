/*
 * Gives the user a search field that reports each change of its text through textChanged and its
 * closing through closed. The bar does no searching itself; whoever connects to the signals does.
 * The close button and Esc in the field both end in Close.
 */
#include "ui/find_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include "ui/widget_names.h"

using ui::Named;

TFindBar::TFindBar(QWidget* parent)
    : QFrame(parent)
    , edit_(Named(new QLineEdit(this), "FindBar_Edit"))
    , close_(Named(new QToolButton(this), "FindBar_Close"))
{
    Named(this, "FindBar");
    setFrameShape(QFrame::StyledPanel);
    edit_->setPlaceholderText(QString::fromUtf8("Subject・From を検索"));
    edit_->setClearButtonEnabled(true);
    close_->setText(QString::fromUtf8("×"));
    close_->setToolTip(QString::fromUtf8("検索を閉じる (Esc)"));
    close_->setAccessibleName(QString::fromUtf8("検索を閉じる"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(edit_, 1);
    layout->addWidget(close_);
    connect(edit_, &QLineEdit::textChanged, this, &TFindBar::textChanged);
    connect(close_, &QToolButton::clicked, this, &TFindBar::Close);
    edit_->installEventFilter(this);
    // Hidden explicitly, so that showing the parent does not show the bar as well.
    hide();
}

void TFindBar::Open()
{
    show();
    edit_->setFocus(Qt::ShortcutFocusReason);
    edit_->selectAll();
}

void TFindBar::Close()
{
    // Cleared first, so listeners get the empty text before closed().
    edit_->clear();
    hide();
    emit closed();
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        Close();
        // Consumes the key, so Esc goes no further than closing the bar.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}
