#pragma once
// The progress dialog of a list update (and of a retrieval that takes a
// while). Its result is the run's: 0 none, 1 OK, 2 cancel, 3 abort; its
// Cancel ends the run at once through the handler the run sets.

#include <QDialog>
#include <functional>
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
    // of the screen and runs events until the result is other than 0 (the
    // run has ended, or Cancel was pressed); then hides and returns that
    // result, which stays stored. Work posted before the call runs inside
    // this loop.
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

    // What Esc, the close box and CancelBtn do besides setting result 2:
    // stop the run the dialog shows (nothing when empty).
    void SetCancelHandler(std::function<void()> handler) { onCancel_ = std::move(handler); }

public slots:
    // Esc, the close box and CancelBtn: result 2, and the run is told to
    // stop; a modal show ends at once.
    void reject() override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TCancelDlg> ui_;
    std::function<void()> onCancel_;
    int modalResult_ = 0;
};

// The program's one progress dialog, set at start-up (tests set their own).
extern TCancelDlg* CancelDlg;
