// GoogleTest entry for the sign-in tests: one QCoreApplication for the run,
// its event loop driven by each test while it waits.

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
