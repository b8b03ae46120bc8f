#pragma once
// Modal message boxes whose text is always plain text: server-supplied text
// reaches them, and markup in it must show exactly as it was sent.

#include <QMessageBox>
#include <QString>
#include <functional>

namespace ui {

// One box with an OK button, captioned with the application title; returns
// when the user has closed it. `parent` may be null.
void ShowPlainMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon = QMessageBox::NoIcon);

// A Yes/No question with the question icon; true for Yes.
bool AskYesNoQuestion(QWidget* parent, const QString& text, const QString& caption);

// The same box without waiting: shown application-modal, `closed` runs once
// the person has closed it (may be empty).
void OpenPlainMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon,
                      std::function<void()> closed);

// The same question without waiting; `answered` gets true for Yes.
void OpenYesNoQuestion(QWidget* parent, const QString& text, const QString& caption,
                       std::function<void(bool)> answered);

// The window a box should belong to: the modal widget on top, else `fallback`.
QWidget* BoxOwner(QWidget* fallback);

} // namespace ui
