#pragma once
// Message boxes, opened without waiting, whose text is always plain text:
// server-supplied text reaches them, and markup in it must show exactly as it
// was sent.

#include <QMessageBox>
#include <QString>
#include <functional>

namespace ui {

// One box with an OK button, captioned with the application title, shown
// application-modal without waiting; `closed` runs once the person has
// closed it (may be empty). `parent` may be null.
void OpenPlainMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon,
                      std::function<void()> closed);

// A Yes/No question with the question icon, Yes the default, shown the same
// way; `answered` gets true for Yes.
void OpenYesNoQuestion(QWidget* parent, const QString& text, const QString& caption,
                       std::function<void(bool)> answered);

// The window a box should belong to: the modal widget on top, else `fallback`.
QWidget* BoxOwner(QWidget* fallback);

} // namespace ui
