// Program start: the identity first, then the application object, the main
// window and the hidden progress dialog, in that order; the event loop runs
// until the main window closes, and the forms (with the message list) go.

#include <QApplication>
#include <QIcon>
#include <memory>

#include "ui/application.h"
#include "ui/cancel_dlg.h"
#include "ui/form1.h"

int main(int argc, char* argv[])
{
    ui::InitApplicationIdentity();
    // Both forms are generated from their .ui layouts at build time, so a form
    // without its layout cannot exist at run time.
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromUtf8(ui::kApplicationId)));

    auto form1 = std::make_unique<TForm1>();
    Form1 = form1.get();
    auto cancelDlg = std::make_unique<TCancelDlg>();
    CancelDlg = cancelDlg.get();
    Form1->SetProgressDialog(CancelDlg);
    ui::StartTraceFromCommandLine(*Form1, QApplication::arguments());

    Form1->show();
    const int exitCode = QApplication::exec();

    CancelDlg = nullptr;
    cancelDlg.reset();
    Form1 = nullptr;
    form1.reset(); // frees ViewItems and every item's header
    return exitCode;
}
