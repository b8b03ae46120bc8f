// GoogleTest entry for the look-up tests: one QCoreApplication, its event
// loop driven by each test while it waits; the test CA trusted through
// SSL_CERT_FILE before any TLS is set up.

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "tests/support/tls_test_setup.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    testsupport::SharedPki();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
