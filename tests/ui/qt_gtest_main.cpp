// GoogleTest entry for the window tests: one QApplication for the whole run.
// Listing the tests (done at build time, without a display) needs none.

#include <QApplication>
#include <gtest/gtest.h>

#include "ui/application.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    ui::InitApplicationIdentity();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
