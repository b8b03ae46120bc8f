// Program start: the command line first, before anything touches the window
// system, so that --help, --version and a mistyped option answer on the
// terminal even without a display. Then the identity, the application object,
// the main window and the hidden progress dialog, in that order; the event
// loop runs until the main window closes, and the forms (with the message
// list) go.

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <openssl/crypto.h>
#include <cstdio>
#include <memory>

#include "app/command_line.h"
#include "app/receive_command.h"
#include "mail/header_cache.h"
#include "mail/spool.h"
#include "mail/xdg_folders.h"
#include "ui/application.h"
#include "ui/form1.h"

namespace {

// The exit status of a usage mistake, as getopt-based tools give it.
constexpr int kUsageError = 2;

// Answers a command line that opens no window; the exit status.
int Answer(const app::CommandLine& commandLine)
{
    switch (commandLine.action) {
    case app::Action::ShowHelp:
        std::fputs(app::HelpText().c_str(), stdout);
        return 0;
    case app::Action::ShowVersion:
        std::fputs(app::VersionText().c_str(), stdout);
        return 0;
    case app::Action::Fail:
    case app::Action::Run:
    case app::Action::Receive:
        break;
    }
    std::fprintf(stderr, "quorvane: %s\nTry 'quorvane --help' for more information.\n", commandLine.error.c_str());
    return kUsageError;
}

// --receive: no window and no display, only the core application object
// that the settings and the keyring need.
int RunReceive(int argc, char* argv[], const app::CommandLine& commandLine)
{
    ui::InitApplicationIdentity();
    QCoreApplication application(argc, argv);
    return app::RunReceive(commandLine.account);
}

int RunWindow(int argc, char* argv[], bool minimized)
{
    // Before the first private file is made: the umask is read once, and what
    // a killed run left in the cache and spool folders is swept.
    mail::PreparePrivateFiles(mail::DefaultCacheFolder());
    ui::InitApplicationIdentity();
    QApplication::setApplicationVersion(QString::fromUtf8(app::Version()));
    // Both forms are generated from their .ui layouts at build time, so a form
    // without its layout cannot exist at run time.
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromUtf8(ui::kApplicationId)));

    // The main window makes its hidden progress dialog.
    auto form1 = std::make_unique<TForm1>();
    // The arguments QApplication leaves are ours alone, and the command line
    // above has accepted them, so the trace is read from them the same way.
    ui::StartTraceFromCommandLine(*form1, QApplication::arguments());

    // Started with the desktop: in the tray, when there is one. Otherwise
    // shown, and at the first start the account set-up opens over it.
    if (!(minimized && form1->HasTray()))
        ui::ShowMainWindow(*form1);
    const int exitCode = QApplication::exec();
    form1.reset(); // frees ViewItems and every item's header
    return exitCode;
}

} // namespace

int main(int argc, char* argv[])
{
    // Qt's network threads may still be ending while the process exits;
    // OpenSSL's clean-up at exit would free what their exits free again.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    const app::CommandLine commandLine = app::ParseCommandLine(argc, argv);
    if (commandLine.action == app::Action::Receive)
        return RunReceive(argc, argv, commandLine);
    if (commandLine.action != app::Action::Run)
        return Answer(commandLine);
    return RunWindow(argc, argv, commandLine.minimized);
}
