// Loading the TLS library on demand: a failed load is reported, releases
// what it loaded and leaves the next attempt free to succeed.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pop3/tls.h"
#include "pop3/tls_test_hooks.h"
#include "tests/support/recording_feedback.h"

namespace pop3test {
namespace {

using testsupport::Error;
using testsupport::StepShown;
using ::testing::ElementsAre;

// An empty list stands for the usual library names: the retry in the test passes two empty lists
// and is expected to load.
struct LoadCase {
    const char* name;
    std::vector<std::string> sslNames;
    std::vector<std::string> cryptoNames;
};

class UnloadableLibrary : public ::testing::TestWithParam<LoadCase> {
protected:
    // The names are set through a free function and outlive the test object, so they are put back
    // even when an ASSERT leaves the test early.
    void TearDown() override { pop3::testing::SetSslLibraryNames({}, {}); }
};

TEST_P(UnloadableLibrary, ReportsThenLoadsOnALaterTry)
{
    // Once a load has succeeded, later sessions use it and the names set here would not be tried.
    // The first case to pass leaves the count at 1, so further cases in the same process are
    // skipped.
    if (pop3::testing::SslLoadCount() != 0) {
        GTEST_SKIP() << "the library is already loaded in this process; run this test on its own";
    }
    const LoadCase& c = GetParam();
    pop3::testing::SetSslLibraryNames(c.sslNames, c.cryptoNames);
    testsupport::RecordingFeedback failed;
    EXPECT_FALSE(pop3::SslInit(failed));
    EXPECT_THAT(failed.events, ElementsAre(StepShown(pop3::Step::kTlsInit), Error("", 3)));
    ASSERT_FALSE(failed.failures.empty());
    EXPECT_EQ(failed.failures[0].failure, pop3::Failure::kTlsUnavailable);
    EXPECT_FALSE(pop3::SslInit(failed)) << "each session tries once more";
    // Two failed tries leave the count at 0: only a finished load is counted, so the retry below
    // must bring it to exactly 1.
    EXPECT_EQ(pop3::testing::SslLoadCount(), 0);

    pop3::testing::SetSslLibraryNames({}, {});
    testsupport::RecordingFeedback later;
    EXPECT_TRUE(pop3::SslInit(later));
    EXPECT_THAT(later.events, ElementsAre(StepShown(pop3::Step::kTlsInit)));
    EXPECT_EQ(pop3::testing::SslLoadCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnloadableLibrary,
    ::testing::Values(LoadCase{"TlsLibraryMissing", {"libquorvane-no-such-ssl.so"}, {}},
                      LoadCase{"CryptoLibraryMissing", {}, {"libquorvane-no-such-crypto.so"}},
                      // Loads, but lacks the functions: released again.
                      LoadCase{"WrongLibraryUnderTheName", {"libc.so.6"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace pop3test
