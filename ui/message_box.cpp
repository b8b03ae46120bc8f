/*
 * Runs modal boxes and waits for the answer; BoxOwner gives callers a parent that puts a new box
 * above a modal dialog already shown.
 */
#include "ui/message_box.h"

#include <QApplication>
#include <QGuiApplication>

namespace ui {

QWidget* BoxOwner(QWidget* fallback)
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal ? modal : fallback;
}

void ShowPlainMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool AskYesNoQuestion(QWidget* parent, const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    // Closing the box or pressing Escape counts as No, while Return gives Yes by default.
    return box.exec() == QMessageBox::Yes;
}

} // namespace ui
