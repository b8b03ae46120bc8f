/*
 * Opens message boxes that report back through a callback instead of blocking. Both openers
 * connect to finished before OpenBox shows the box, then return while it is still open; it deletes
 * itself on closing, so callers keep no pointer to it.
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

namespace {

QMessageBox* OpenBox(QMessageBox* box)
{
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return box;
}

} // namespace

void OpenPlainMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon, std::function<void()> closed)
{
    auto* box = new QMessageBox(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)](int) {
        if (closed)
            closed();
    });
    OpenBox(box);
}

void OpenYesNoQuestion(QWidget* parent, const QString& text, const QString& caption,
                       std::function<void(bool)> answered)
{
    auto* box = new QMessageBox(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::Yes);
    QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)](int) {
        // Compares the button itself: No, and Escape, which presses No here, both report false.
        // `answered` is called unchecked, so it must not be empty.
        answered(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    OpenBox(box);
}

} // namespace ui
