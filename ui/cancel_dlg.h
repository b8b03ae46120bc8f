#pragma once
// The progress dialog of a list update (and of a retrieval that takes a
// while). Its result is the last run's: 0 none, 1 OK, 2 cancel, 3 abort; its
// Cancel ends the run at once through the handler the run's owner sets.

#include <QDialog>
#include <functional>
#include <memory>

#include <cstddef>

class QLabel;
class QProgressBar;
namespace Ui {
class TCancelDlg;
}

class TCancelDlg : public QDialog {
    Q_OBJECT

public:
    explicit TCancelDlg(QWidget* parent = nullptr);
    ~TCancelDlg() override;

    // Resets the result to 0 and shows the dialog application-modal in the
    // middle of the screen, returning at once: the run it shows goes on
    // on its own thread, and the dialog's owner hides it when the run ends.
    void ShowWithoutWaiting();

    int ModalResult() const { return modalResult_; }
    // The last run's result: 1 OK, 2 cancel, 3 abort (0 while one runs).
    void SetModalResult(int result) { modalResult_ = result; }

    QLabel* CommentLabel() const;

    // A receive's count: the bar ProgressBar_Receive shows `done` of `total`
    // messages (total > 0), and the dialog grows in height to fit it.
    void ShowCount(std::size_t done, std::size_t total);
    // The bar hidden and the dialog back at its fixed 238 x 87.
    void HideCount();
    QProgressBar* ReceiveBar() const;

    // What Esc, the close box and CancelBtn do besides setting result 2:
    // stop the run the dialog shows (nothing when empty).
    void SetCancelHandler(std::function<void()> handler) { onCancel_ = std::move(handler); }

public slots:
    // Esc, the close box and CancelBtn: result 2, and the run is told to
    // stop (its owner then hides the dialog).
    void reject() override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TCancelDlg> ui_;
    std::function<void()> onCancel_;
    int modalResult_ = 0;
};

