// How a run's reports decide its result: a notice never does, an abort or a
// cancel report does, the first decision stays, and a Cancel is never
// replaced by a later failure (whose report nobody is there to read).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/fake_ui.h"
#include "mail/run.h"
#include "pop3/result.h"

namespace mail {
namespace {

// What happens to the run, in order.
enum class Step {
    kNotice,           // ShowError("notice", kNotice)
    kCancelReport,     // ShowError("cancel", kCancel), as for a cancelled password prompt
    kAbort,            // ShowError("abort", kAbort)
    kTransportNotice,  // ShowFailure(<"transport">, fatal = false)
    kTransportFatal,   // ShowFailure(<"transport">, fatal = true)
    kApplicationError, // ShowApplicationError("app")
    kCancel,           // the person's Cancel
    kDone,             // the body ends well: Decide(kDone)
};

void Apply(Run& run, Step step)
{
    pop3::Result transport = pop3::Result::Fail(pop3::Failure::kTimedOut);
    transport.label = "transport";
    switch (step) {
    case Step::kNotice:
        return run.ShowError("notice", Severity::kNotice);
    case Step::kCancelReport:
        return run.ShowError("cancel", Severity::kCancel);
    case Step::kAbort:
        return run.ShowError("abort", Severity::kAbort);
    case Step::kTransportNotice:
        return run.ShowFailure(transport, false);
    case Step::kTransportFatal:
        return run.ShowFailure(transport, true);
    case Step::kApplicationError:
        return run.ShowApplicationError("app");
    case Step::kCancel:
        return run.Cancel();
    case Step::kDone:
        return run.Decide(RunResult::kDone);
    }
}

struct ResultCase {
    const char* name;
    std::vector<Step> steps;
    RunResult result;
    std::vector<std::string> shown; // the reports the window got, and application errors
};
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

const ResultCase kResultCases[] = {
    {"NoticeLeavesTheRunGoing", {Step::kNotice}, RunResult::kRunning, {"ERROR: notice"}},
    {"TransportNoticeLeavesTheRunGoing", {Step::kTransportNotice}, RunResult::kRunning, {"ERROR: transport"}},
    {"NoticeThenDone", {Step::kNotice, Step::kDone}, RunResult::kDone, {"ERROR: notice"}},
    {"AbortFails", {Step::kAbort}, RunResult::kFailed, {"ERROR: abort"}},
    {"FatalTransportFailureFails", {Step::kTransportFatal}, RunResult::kFailed, {"ERROR: transport"}},
    {"NoticeThenAbortFails", {Step::kNotice, Step::kAbort}, RunResult::kFailed, {"ERROR: notice", "ERROR: abort"}},
    {"AbortAfterTheBodyEndedWellStillFails", {Step::kAbort, Step::kDone}, RunResult::kFailed, {"ERROR: abort"}},
    {"ApplicationErrorFails", {Step::kApplicationError}, RunResult::kFailed, {"application error: app"}},
    {"CancelReportCancels", {Step::kCancelReport}, RunResult::kCancelled, {"Cancel: cancel"}},
    {"CancelReportThenAbortStaysCancelled", {Step::kCancelReport, Step::kAbort}, RunResult::kCancelled,
     {"Cancel: cancel", "ERROR: abort"}},
    {"CancelThenAbortStaysCancelledAndShowsNothing", {Step::kCancel, Step::kAbort}, RunResult::kCancelled, {}},
    {"CancelThenFatalTransportFailureStaysCancelled", {Step::kCancel, Step::kTransportFatal}, RunResult::kCancelled,
     {}},
    {"CancelThenApplicationErrorStaysCancelled", {Step::kCancel, Step::kApplicationError}, RunResult::kCancelled, {}},
    {"CancelThenDoneStaysCancelled", {Step::kCancel, Step::kDone}, RunResult::kCancelled, {}},
    {"CancelAfterAnAbortLeavesItFailed", {Step::kAbort, Step::kCancel}, RunResult::kFailed, {"ERROR: abort"}},
};

class RunResults : public ::testing::TestWithParam<ResultCase> {};

TEST_P(RunResults, FollowTheReports)
{
    const ResultCase& c = GetParam();
    testing::FakeUi ui;
    mail::Run& run = ui.run();
    for (const Step step : c.steps)
        Apply(run, step);
    EXPECT_EQ(run.Result(), c.result);
    EXPECT_EQ(run.StopRequested(), c.result != RunResult::kRunning);
    std::vector<std::string> shown;
    for (const std::string& line : ui.transcript)
        shown.push_back(line.starts_with("error: ") ? line.substr(7) : line);
    EXPECT_EQ(shown, c.shown);
}

INSTANTIATE_TEST_SUITE_P(Reports, RunResults, ::testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The person's Cancel stops the run's waits too, at once.
TEST(RunCancel, StopsTheToken)
{
    testing::FakeUi ui;
    mail::Run& run = ui.run();
    EXPECT_FALSE(run.Cancelled());
    run.Cancel();
    EXPECT_TRUE(run.Cancelled());
    EXPECT_TRUE(run.Token().Stopped());
}

// A run takes its inputs as the fields were when it was built.
TEST(RunFields, AreReadWhenTheRunIsBuilt)
{
    testing::FakeUi ui;
    ui.server = "pop.example.jp";
    ui.port = "995";
    ui.mode = LoginMode::kTlsApop;
    ui.headerBudget = 1234;
    mail::Run& run = ui.run();
    ui.server = "changed";
    EXPECT_EQ(run.Inputs().server, "pop.example.jp");
    EXPECT_EQ(run.Inputs().port, "995");
    EXPECT_EQ(run.Inputs().mode, LoginMode::kTlsApop);
    EXPECT_EQ(run.HeaderBudget(), 1234u);
}

TEST(LoginModes, FollowTheRadioItems)
{
    EXPECT_EQ(LoginModeOf(0), LoginMode::kApop);
    EXPECT_EQ(LoginModeOf(1), LoginMode::kTlsUserPass);
    EXPECT_EQ(LoginModeOf(2), LoginMode::kTlsApop);
    EXPECT_EQ(LoginModeOf(-1), std::nullopt);
    EXPECT_EQ(LoginModeOf(3), std::nullopt);
    EXPECT_FALSE(IsTls(LoginMode::kApop));
    EXPECT_TRUE(IsTls(LoginMode::kTlsUserPass));
    EXPECT_TRUE(IsTls(LoginMode::kTlsApop));
}

} // namespace
} // namespace mail
