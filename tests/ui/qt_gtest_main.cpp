// GoogleTest entry for the window tests: one QApplication for the whole run.
// Listing the tests (done at build time, without a display) needs none.

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ui/application.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // Qt's file dialog (and the window, its remembered fields) keep their
    // data in the user's configuration folder; the tests give them a
    // throw-away one.
    QTemporaryDir config;
    if (config.isValid())
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // They never reach the user's session bus either, and so never the
    // user's keyring: a keyring test starts a bus and a keyring of its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-test-no-session-bus");
    ui::InitApplicationIdentity();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
