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
    // Qt's file dialog keeps its history in the user's configuration folder;
    // the tests give it a throw-away one.
    QTemporaryDir config;
    if (config.isValid())
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    ui::InitApplicationIdentity();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
