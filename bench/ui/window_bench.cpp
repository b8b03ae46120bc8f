// Update List through the real window, headless: the same run as
// `mail_bench update`, started by the Update button, with the password typed
// into the prompt, timed from the click until the progress dialog closes.
//   window_bench HOST PORT USER PASSWORD
// Prints the wall time in seconds, the rows listed and the peak resident
// memory in MiB, as mail_bench does, and the heap the listed rows hold
// (mallinfo2's bytes in use after the update less those before the click,
// per row: the rows, their headers, the header cache's entries and the
// view's own; the first update's dialogs and prompt are in it too).

#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "ui/cancel_dlg.h"
#include "ui/form1.h"
#include <QCoreApplication>
#include <QEventLoop>
#include <QTreeView>

#include "ui/password_dlg.h"

namespace {

double PeakMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // Linux reports KiB
}

// The heap in use: small blocks and mmap()ed large ones.
double HeapBytes()
{
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Types `password` into the prompt once it shows.
void AnswerPrompt(const QString& password)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, password] {
        auto* prompt = qobject_cast<TPasswordDlg*>(QApplication::activeModalWidget());
        if (prompt == nullptr || !prompt->isVisible())
            return;
        prompt->setTextValue(password);
        prompt->accept();
        timer->deleteLater();
    });
    timer->start(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: window_bench HOST PORT USER PASSWORD\n");
        return 2;
    }
    QApplication app(argc, argv);
    TForm1 form;
    form.findChild<QComboBox*>("ComboBox_Server")->setEditText(QString::fromLocal8Bit(argv[1]));
    form.findChild<QLineEdit*>("LabeledEdit_Port")->setText(QString::fromLocal8Bit(argv[2]));
    form.findChild<QLineEdit*>("LabeledEdit_UserID")->setText(QString::fromLocal8Bit(argv[3]));
    form.show();
    AnswerPrompt(QString::fromLocal8Bit(argv[4]));
    QCoreApplication::processEvents();
    const double heapBefore = HeapBytes();
    const auto start = std::chrono::steady_clock::now();
    // The click returns at once; the run's end is the command's.
    form.findChild<QPushButton*>("Button_Update")->click();
    while (form.CommandRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const bool ok = form.ProgressDialog().ModalResult() == 1;
    const int rows = form.findChild<QTreeView*>("ListView1")->model()->rowCount();
    const double heapPerRow = rows > 0 ? (HeapBytes() - heapBefore) / rows : 0.0;
    std::printf("ok=%d rows=%d wall_s=%.3f peak_mib=%.1f heap_per_row=%.0f\n", ok ? 1 : 0, rows, wall.count(),
                PeakMiB(), heapPerRow);
    return ok ? 0 : 1;
}
