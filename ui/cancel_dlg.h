#pragma once
// The progress dialog of a list update. Its result doubles as the stop flag of
// a running mail command: 0 none, 1 OK, 2 cancel, 3 abort.

#include <QDialog>
#include <memory>

class QLabel;
namespace Ui {
class TCancelDlg;
}

class TCancelDlg : public QDialog {
    Q_OBJECT

public:
    explicit TCancelDlg(QWidget* parent = nullptr);
    ~TCancelDlg() override;

    // Resets the result to 0, shows the dialog application-modal in the middle
    // of the screen and runs events until control is back here with a result
    // other than 0; then hides and returns that result, which stays stored.
    // Work posted before the call runs inside this loop.
    int ShowModal();

    // Resets the result to 0 and shows the dialog application-modal in the
    // middle of the screen, returning at once (for a retrieval, whose work
    // runs in the caller).
    void ShowWithoutWaiting();

    int ModalResult() const { return modalResult_; }
    // Any value; one other than 0 closes a modal show once its running work
    // has returned to the loop.
    void SetModalResult(int result);

    QLabel* CommentLabel() const;

public slots:
    // Esc, the close box and CancelBtn: result 2; the dialog stays on screen
    // until the work it is waiting for returns.
    void reject() override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TCancelDlg> ui_;
    int modalResult_ = 0;
};

// The program's one progress dialog, set at start-up (tests set their own).
extern TCancelDlg* CancelDlg;
