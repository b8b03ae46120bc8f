#pragma once
// The find bar below the message list: a text field and a close button. It is
// hidden (and so out of the tab order) until Open; Esc in the field or the
// close button closes it and empties the text.

#include <QFrame>
#include <QLineEdit>
#include <QToolButton>

class TFindBar : public QFrame {
    Q_OBJECT

public:
    explicit TFindBar(QWidget* parent = nullptr);

    // Shows the bar and puts the cursor in its field, the text selected.
    void Open();
    // Empties the field (textChanged("") when it had text), hides the bar and
    // emits closed().
    void Close();

    QLineEdit* Edit() const { return edit_; }
    QToolButton* CloseButton() const { return close_; }

signals:
    void textChanged(const QString& text);
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edit_;
    QToolButton* close_;
};
