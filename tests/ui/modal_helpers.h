#pragma once
// Answering modal dialogs from a short timer, the way Qt's own message box
// tests do: the timer finds QApplication::activeModalWidget() while the code
// under test sits in the dialog's modal loop.

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

namespace uitest {

// Calls `act` with the next visible modal widget of type W (it must close it).
// Fails the test when none appears within `timeoutMs`.
void AnswerNextModalOf(const std::function<bool(QWidget*)>& isWanted,
                       const std::function<void(QWidget*)>& act, int timeoutMs = 5000);

template <class W>
void AnswerNextModal(const std::function<void(W&)>& act, int timeoutMs = 5000)
{
    AnswerNextModalOf([](QWidget* w) { return qobject_cast<W*>(w) != nullptr; },
                      [act](QWidget* w) { act(*qobject_cast<W*>(w)); }, timeoutMs);
}

// Runs `fn` on the window's thread and waits for it (at once when called
// there): for fake mail runs, which run on a thread of their own, to look at
// or press the window's widgets.
void OnWindow(const std::function<void()>& fn);

// What a message box showed.
struct BoxSeen {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat labelFormat = Qt::AutoText;  // of the label that draws the text
    QString labelText;
    QMessageBox::StandardButtons buttons;
};

// Records the next message box and presses `button` on it.
void AnswerNextBox(BoxSeen& seen, QMessageBox::StandardButton button = QMessageBox::Ok);

// While alive, closes every modal dialog that appears (except `allowed`) and
// records its class and text: for checking that an action shows nothing.
class ModalRecorder {
public:
    explicit ModalRecorder(QWidget* allowed = nullptr);
    ~ModalRecorder();
    ModalRecorder(const ModalRecorder&) = delete;
    ModalRecorder& operator=(const ModalRecorder&) = delete;
    const QStringList& seen() const { return *seen_; }

private:
    class QTimer* timer_;
    QStringList* seen_;
};

} // namespace uitest
