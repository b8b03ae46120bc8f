// The pace of automatic checks, on an injected clock: how many logins a
// window of time sees for each interval, LOGIN-DELAY and provider floor; how
// waits grow after failures and reset after a success; how a refused password
// or a missing one stops the schedule and says so once; the status words.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mail/schedule.h"

namespace {

using mail::CheckOutcome;
using mail::CheckSchedule;
using mail::ScheduleSettings;
using mail::ScheduleState;
using mail::ScheduleTime;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Well away from the clock's zero, so a time left at its default cannot pass for the start.
const ScheduleTime kStart = ScheduleTime{} + hours{1000};

ScheduleSettings On(int everyMinutes) { return ScheduleSettings{true, everyMinutes}; }

// Runs the schedule second by second over [kStart, kStart + span), every
// check ending at once with `outcome`; gives the seconds after kStart of each
// login.
std::vector<long long> RunChecks(CheckSchedule& schedule, seconds span, CheckOutcome outcome)
{
    // The end of the span is not included: at a spacing of 120 s, ten minutes see logins at 0,
    // 120, 240, 360 and 480, and the one due at 600 is not counted. Since Begin and Finish get the
    // same time, the gaps show the schedule's own waiting and no check's duration.
    std::vector<long long> logins;
    schedule.Start(kStart);
    for (seconds t{0}; t < span; ++t) {
        const ScheduleTime now = kStart + t;
        if (!schedule.Due(now))
            continue;
        schedule.Begin(now);
        logins.push_back(t.count());
        (void)schedule.Finish(outcome, now);
    }
    return logins;
}

std::vector<long long> Gaps(const std::vector<long long>& logins)
{
    std::vector<long long> gaps;
    // Starting at 1 gives no gaps for an empty list or a single login, without ever computing
    // size() - 1.
    for (std::size_t i = 1; i < logins.size(); ++i)
        gaps.push_back(logins[i] - logins[i - 1]);
    return gaps;
}

struct PaceRow {
    const char* name;
    const char* host;
    int everyMinutes;
    long long loginDelay;
    seconds span;
    std::size_t logins; // how many checks the span sees
    // Also the Spacing() the schedule must report for the row.
    long long gap;      // the time between two of them
};

class PaceTest : public ::testing::TestWithParam<PaceRow> {};

TEST_P(PaceTest, ChecksAtStartThenNeverCloserThanTheSpacing)
{
    const PaceRow& row = GetParam();
    CheckSchedule schedule(row.host, On(row.everyMinutes), seconds{row.loginDelay});
    const std::vector<long long> logins = RunChecks(schedule, row.span, CheckOutcome::kOk);
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins.front(), 0) << "a check at start-up";
    EXPECT_EQ(logins.size(), row.logins);
    for (long long gap : Gaps(logins))
        EXPECT_EQ(gap, row.gap);
    EXPECT_EQ(schedule.Spacing(), seconds{row.gap});
}

// The expected gap is the longest of the interval, the server's LOGIN-DELAY and the host's floor.
// Interval and delay are each held to at most a day, and the interval to at least a minute. For
// pop.gmail.com with 1 minute and 300 s, the floor of 600 s wins and an hour sees 6 checks; for
// pop3.web.de a delay of 1800 s beats the 720 s floor. In 49 hours a gap of 86400 s fits logins at
// 0, 24 and 48 hours.
INSTANTIATE_TEST_SUITE_P(
    Schedule, PaceTest,
    ::testing::Values(
        PaceRow{"LoginDelayOverOneMinute", "pop.example.test", 1, 120, minutes{10}, 5, 120},
        PaceRow{"OneMinuteWithoutDelay", "pop.example.test", 1, 0, minutes{10}, 10, 60},
        PaceRow{"IntervalOverLoginDelay", "pop.example.test", 15, 120, hours{1}, 4, 900},
        PaceRow{"GmailFloorOverItsLoginDelay", "pop.gmail.com", 1, 300, hours{1}, 6, 600},
        PaceRow{"GmailHostInAnyCaseWithDot", "POP.Gmail.COM.", 1, 0, hours{1}, 6, 600},
        PaceRow{"WebDeFloor", "pop3.web.de", 1, 0, hours{1}, 5, 720},
        PaceRow{"LoginDelayOverFloor", "pop3.web.de", 1, 1800, hours{1}, 2, 1800},
        PaceRow{"AbsurdLoginDelayBounded", "pop.example.test", 1, 99999999999LL, hours{49}, 3, 86400},
        PaceRow{"NegativeLoginDelayIgnored", "pop.example.test", 1, -500, minutes{3}, 3, 60},
        PaceRow{"MinutesAboveTheRangeClamped", "pop.example.test", 100000, 0, hours{49}, 3, 86400},
        PaceRow{"MinutesBelowTheRangeClamped", "pop.example.test", 0, 0, minutes{3}, 3, 60}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Schedule, OffByDefaultAndOfferedAtFifteenMinutes)
{
    const ScheduleSettings defaults;
    EXPECT_FALSE(defaults.enabled);
    EXPECT_EQ(defaults.minutes, 15);
    CheckSchedule schedule("pop.example.test", defaults, seconds{0});
    // Had it been on, three hours at 15 minutes would have seen twelve checks.
    EXPECT_TRUE(RunChecks(schedule, hours{3}, CheckOutcome::kOk).empty());
    EXPECT_EQ(schedule.State(), ScheduleState::kOff);
    EXPECT_FALSE(schedule.NextDue());
    EXPECT_EQ(mail::ScheduleStatusText(schedule, kStart), "自動確認: オフ");
}

TEST(Schedule, SwitchedOnLaterChecksAtOnceAndOffStopsIt)
{
    CheckSchedule schedule("pop.example.test", {}, seconds{0});
    schedule.Start(kStart);
    // No login has been made yet, so there is nothing to keep a distance from and the check is due
    // at the moment of switching on.
    schedule.SetSettings(On(5), kStart + minutes{7});
    EXPECT_TRUE(schedule.Due(kStart + minutes{7}));
    schedule.SetSettings({false, 5}, kStart + minutes{8});
    EXPECT_FALSE(schedule.Due(kStart + hours{2}));
    EXPECT_EQ(schedule.State(), ScheduleState::kOff);
}

TEST(Schedule, ANewLoginDelayMovesTheNextCheck)
{
    CheckSchedule schedule("pop.example.test", On(1), seconds{0});
    schedule.Start(kStart);
    schedule.Begin(kStart);
    (void)schedule.Finish(CheckOutcome::kOk, kStart + seconds{2});
    // The new delay replaces the 60 s wait already running. It counts from the start of the login,
    // not from its end 2 s later, so the check is due at 900 and not at 902.
    schedule.SetLoginDelay(seconds{900}); // the CAPA of this check said so
    EXPECT_FALSE(schedule.Due(kStart + seconds{899}));
    EXPECT_TRUE(schedule.Due(kStart + seconds{900}));
}

TEST(Schedule, ThePersonsOwnCheckCountsForTheSpacing)
{
    CheckSchedule schedule("pop.example.test", On(10), seconds{0});
    schedule.Start(kStart);
    schedule.Begin(kStart);
    (void)schedule.Finish(CheckOutcome::kOk, kStart);
    // Begin may be called before the schedule is due. The ten minutes then run from this login,
    // which moves the next check from minute 10 to minute 14.
    schedule.Begin(kStart + minutes{4}); // "check now"
    (void)schedule.Finish(CheckOutcome::kOk, kStart + minutes{4});
    EXPECT_FALSE(schedule.Due(kStart + minutes{10}));
    EXPECT_TRUE(schedule.Due(kStart + minutes{14}));
}

struct BackoffRow {
    const char* name;
    int everyMinutes;
    std::vector<long long> gaps; // seconds between logins while every check fails
};

class BackoffTest : public ::testing::TestWithParam<BackoffRow> {};

TEST_P(BackoffTest, WaitsDoubleUpToAnHourAndASuccessResetsThem)
{
    const BackoffRow& row = GetParam();
    CheckSchedule schedule("pop.example.test", On(row.everyMinutes), seconds{0});
    long long total = 0;
    // The last login falls exactly on the sum of the gaps, and RunChecks leaves out the end of its
    // span, hence the extra second. For the one-minute row the sum is 14520, so 14521 seconds see
    // nine logins and eight gaps.
    for (long long gap : row.gaps)
        total += gap;
    const std::vector<long long> logins = RunChecks(schedule, seconds{total + 1}, CheckOutcome::kFailed);
    EXPECT_EQ(Gaps(logins), row.gaps);
    EXPECT_EQ(schedule.State(), ScheduleState::kRetrying);

    // The next check succeeds: the one after it is one interval later.
    const ScheduleTime last = kStart + seconds{logins.back()};
    // Failures only delay the schedule, so a next time exists here; a stopped one would have none
    // to dereference.
    const ScheduleTime next = *schedule.NextDue();
    schedule.Begin(next);
    EXPECT_FALSE(schedule.Finish(CheckOutcome::kOk, next));
    EXPECT_EQ(schedule.FailuresInARow(), 0);
    EXPECT_EQ(schedule.State(), ScheduleState::kWaiting);
    // One success drops the whole backoff at once instead of halving it step by step.
    EXPECT_EQ(*schedule.NextDue() - next, schedule.Spacing());
    EXPECT_GT(next, last);
}

// The first failure already doubles the interval: 60 s becomes 120, and after 1920 the next step,
// 3840, is cut to 3600. The cap never shortens the normal spacing, so a daily check stays at 86400
// s.
INSTANTIATE_TEST_SUITE_P(
    Schedule, BackoffTest,
    ::testing::Values(BackoffRow{"OneMinute", 1, {120, 240, 480, 960, 1920, 3600, 3600, 3600}},
                      BackoffRow{"FifteenMinutes", 15, {1800, 3600, 3600}},
                      BackoffRow{"IntervalLongerThanTheCapIsKept", 1440, {86400, 86400}}),
    [](const auto& info) { return std::string(info.param.name); });

struct StopRow {
    const char* name;
    // Also picks the event that Stop() brings about.
    ScheduleState state;
    const char* words;  // part of what is said once
    const char* status; // the status line while stopped
};

class StopTest : public ::testing::TestWithParam<StopRow> {
protected:
    // One stopping event of the row's kind at `now`.
    std::optional<std::string> Stop(CheckSchedule& schedule, ScheduleTime now)
    {
        // A missing password is found before any login, so this way has no Begin; a refusal can
        // only end a check that was begun.
        if (GetParam().state == ScheduleState::kNeedsSignIn)
            return schedule.NoCredential(now);
        schedule.Begin(now);
        return schedule.Finish(CheckOutcome::kRefused, now);
    }
};

// Follows one schedule through stop, silence, sign-in and a second stop. A stopped schedule has no
// next time, however long it waits, and a repeated stop returns nothing until a sign-in comes
// between.
TEST_P(StopTest, StopsSaysSoOnceAndResumesAfterSignIn)
{
    const StopRow& row = GetParam();
    CheckSchedule schedule("pop.example.test", On(1), seconds{0});
    schedule.Start(kStart);
    ASSERT_TRUE(schedule.Due(kStart));
    const std::optional<std::string> said = Stop(schedule, kStart);
    // An ASSERT, because the next line dereferences the message.
    ASSERT_TRUE(said);
    EXPECT_NE(said->find(row.words), std::string::npos) << *said;
    EXPECT_EQ(schedule.State(), row.state);
    EXPECT_FALSE(schedule.NextDue());
    EXPECT_EQ(mail::ScheduleStatusText(schedule, kStart), row.status);
    for (seconds t{0}; t < hours{48}; t += seconds{30})
        ASSERT_FALSE(schedule.Due(kStart + t)) << "checked while stopped, at " << t.count() << " s";
    EXPECT_FALSE(Stop(schedule, kStart + hours{48})) << "said twice";

    // Signing in lifts the stop and also lets the next stop speak again. In the refused row the
    // repeated stop above was a login too, so the one-minute spacing counts from hour 48.
    schedule.SignedIn(kStart + hours{48});
    EXPECT_EQ(schedule.State(), ScheduleState::kWaiting);
    EXPECT_TRUE(schedule.Due(kStart + hours{48} + minutes{1})); // a minute after the last login
    EXPECT_TRUE(Stop(schedule, kStart + hours{49})) << "a new stop is said again";
}

INSTANTIATE_TEST_SUITE_P(
    Schedule, StopTest,
    ::testing::Values(StopRow{"RefusedPassword", ScheduleState::kRefused, "受け付けなかった",
                              "自動確認: 停止中（パスワードが拒否されました）"},
                      StopRow{"NothingStored", ScheduleState::kNeedsSignIn, "保存されていない",
                              "自動確認: サインインが必要です"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Schedule, SignInRespectsTheSpacingFromTheRefusedLogin)
{
    // The delay of 600 s outweighs the interval of one minute. A sign-in 30 s after the refusal
    // does not bring the next login forward: it stays due at 600, counted from the refused one.
    CheckSchedule schedule("pop.example.test", On(1), seconds{600});
    schedule.Start(kStart);
    schedule.Begin(kStart);
    EXPECT_TRUE(schedule.Finish(CheckOutcome::kRefused, kStart));
    schedule.SignedIn(kStart + seconds{30});
    EXPECT_FALSE(schedule.Due(kStart + seconds{599}));
    EXPECT_TRUE(schedule.Due(kStart + seconds{600}));
}

TEST(Schedule, ARefusalWhileOffSaysNothing)
{
    CheckSchedule schedule("pop.example.test", {}, seconds{0});
    // A check can be run by hand while the schedule is off. Its refusal, or a missing password,
    // then neither gives a message nor turns the state into a stopped one.
    schedule.Begin(kStart);
    EXPECT_FALSE(schedule.Finish(CheckOutcome::kRefused, kStart));
    EXPECT_FALSE(schedule.NoCredential(kStart));
    EXPECT_EQ(schedule.State(), ScheduleState::kOff);
}

TEST(Schedule, StatusTextNamesTheLastAndNextCheck)
{
    CheckSchedule schedule("pop.example.test", On(15), seconds{0});
    schedule.Start(kStart);
    // Due now but not begun: there is no last check to name, and the next one is described as soon
    // instead of by a number.
    EXPECT_EQ(mail::ScheduleStatusText(schedule, kStart), "前回の確認: なし / 次回の確認: まもなく");
    schedule.Begin(kStart);
    EXPECT_EQ(mail::ScheduleStatusText(schedule, kStart), "確認しています…");
    (void)schedule.Finish(CheckOutcome::kOk, kStart + seconds{5});
    // Both times count from the start of the check: 3 minutes since then, 12 of the 15 still to
    // go. Counted from its end at 5 s, the last check would be only 2 full minutes ago.
    EXPECT_EQ(mail::ScheduleStatusText(schedule, kStart + minutes{3}), "前回の確認: 3 分前 / 次回の確認: 12 分後");
    EXPECT_EQ(mail::ScheduleStatusText(schedule, kStart + seconds{899}), "前回の確認: 14 分前 / 次回の確認: 1 秒後");
    // The failure doubles the wait to 30 minutes, so the next check is due at minute 45. At minute
    // 20 that is 5 minutes since the last and 25 to go, followed by the remark about the longer
    // interval.
    schedule.Begin(kStart + minutes{15});
    (void)schedule.Finish(CheckOutcome::kFailed, kStart + minutes{15});
    EXPECT_EQ(mail::ScheduleStatusText(schedule, kStart + minutes{20}),
              "前回の確認: 5 分前 / 次回の確認: 25 分後（失敗が続いているため間隔を延ばしています）");
}

struct DurationRow {
    long long seconds;
    const char* words;
};

class DurationTest : public ::testing::TestWithParam<DurationRow> {};

TEST_P(DurationTest, Words) { EXPECT_EQ(mail::DurationWords(seconds{GetParam().seconds}), GetParam().words); }

// Durations are cut, not rounded: 3599 s is 59 minutes, and 3725 s is 1 hour 2 minutes with the 5
// s dropped. Negative ones read as 0 seconds, whole hours go without minutes, and hours do not
// turn into days.
INSTANTIATE_TEST_SUITE_P(Schedule, DurationTest,
                         ::testing::Values(DurationRow{-5, "0 秒"}, DurationRow{0, "0 秒"}, DurationRow{59, "59 秒"},
                                           DurationRow{60, "1 分"}, DurationRow{3599, "59 分"},
                                           DurationRow{3600, "1 時間"}, DurationRow{3725, "1 時間 2 分"},
                                           DurationRow{86400, "24 時間"}));

} // namespace
