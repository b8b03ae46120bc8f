/*
 * Decides when an account's next automatic check is due, and turns that into status text. Begin
 * stamps the login time, and Finish, NoCredential or SignedIn then moves the state according to
 * what happened. Due times are counted from the start of the last login rather than its end, so a
 * slow check does not push the next one back. The stored due time has meaning only in the waiting
 * and retrying states. Nothing here reads a clock or takes a lock, so callers supply the time and
 * must not call one schedule from two threads at once.
 */
#include "mail/schedule.h"

#include <algorithm>
#include <cctype>

namespace mail {

namespace {

using std::chrono::seconds;

// Providers that ask for more time between logins than their CAPA says.
struct ProviderPace {
    std::string_view host;
    seconds floor;
};
// Entries must be lower case with no final dot, because ProviderFloor compares them exactly with
// the output of Lower.
constexpr ProviderPace kProviderFloors[] = {
    // Google asks clients not to check more often than every 10 minutes
    // (its CAPA says LOGIN-DELAY 300).
    {"pop.gmail.com", seconds{600}},
    {"pop.googlemail.com", seconds{600}},
    // web.de allows one login per 720 s.
    {"pop3.web.de", seconds{720}},
};

// A LOGIN-DELAY longer than the longest interval is taken as that interval:
// the server's number is not trusted to stop checks for years.
constexpr seconds kMaxLoginDelay{kScheduleMaxMinutes * 60};
// Past this many failures in a row the wait is at its cap anyway; counting
// on would only overflow the doubling.
constexpr int kMaxCountedFailures = 16;

// The words the schedule shows; one table, so they are found in one place.
struct Words {
    std::string_view needsSignIn = "パスワードが保存されていないため、自動確認は止まっています。サインインすると再開します。";
    std::string_view refused =
        "サーバーがパスワード（またはトークン）を受け付けなかったため、自動確認を止めました。サインインし直すと再開します。";
    std::string_view off = "自動確認: オフ";
    std::string_view checking = "確認しています…";
    std::string_view needsSignInStatus = "自動確認: サインインが必要です";
    std::string_view refusedStatus = "自動確認: 停止中（パスワードが拒否されました）";
    std::string_view last = "前回の確認: ";
    std::string_view never = "前回の確認: なし";
    std::string_view ago = "前";
    std::string_view next = "次回の確認: ";
    std::string_view later = "後";
    std::string_view soon = "次回の確認: まもなく";
    std::string_view separator = " / ";
    std::string_view retrying = "（失敗が続いているため間隔を延ばしています）";
    std::string_view second = " 秒";
    std::string_view minute = " 分";
    std::string_view hour = " 時間";
};
constexpr Words kWords;

std::string Lower(std::string_view host)
{
    std::string text(host);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A delay of -5 s becomes 0 and one of 100000 s becomes 86400 s, which also keeps the later time
// arithmetic far from overflow.
seconds Bounded(seconds loginDelay) { return std::clamp(loginDelay, seconds{0}, kMaxLoginDelay); }

ScheduleSettings Clamped(ScheduleSettings settings)
{
    settings.minutes = std::clamp(settings.minutes, kScheduleMinMinutes, kScheduleMaxMinutes);
    return settings;
}

// Start, a failed check and switching off all leave these states alone; scheduling resumes only
// through SignedIn, which a successful Finish also calls.
bool IsStopped(ScheduleState state)
{
    return state == ScheduleState::kNeedsSignIn || state == ScheduleState::kRefused;
}

bool IsPending(ScheduleState state) { return state == ScheduleState::kWaiting || state == ScheduleState::kRetrying; }

} // namespace

seconds ProviderFloor(std::string_view host)
{
    const std::string name = Lower(host);
    for (const ProviderPace& pace : kProviderFloors)
        if (pace.host == name)
            return pace.floor;
    return seconds{0};
}

// The state stays kOff even when the settings are enabled, so Due is false until Start or SignedIn
// is called.
CheckSchedule::CheckSchedule(std::string_view host, ScheduleSettings settings, seconds loginDelay)
    : floor_(ProviderFloor(host))
    , settings_(Clamped(settings))
    , loginDelay_(Bounded(loginDelay))
{
}

void CheckSchedule::Start(ScheduleTime now)
{
    if (!settings_.enabled || IsStopped(state_))
        return;
    state_ = failures_ > 0 ? ScheduleState::kRetrying : ScheduleState::kWaiting;
    // With a 15-minute spacing, no failures and a login begun 5 minutes ago, the check is due in
    // 10 minutes. Earlier failures lengthen the wait here too.
    nextDue_ = lastBegin_ ? std::max(now, *lastBegin_ + CurrentWait()) : now;
}

void CheckSchedule::SetSettings(ScheduleSettings settings, ScheduleTime now)
{
    // Must be read before the settings are replaced, or switching on could not be told from
    // changing the interval.
    const bool wasOn = settings_.enabled;
    settings_ = Clamped(settings);
    if (!settings_.enabled) {
        // A check already running keeps kChecking; its Finish then settles the state to kOff.
        if (!IsStopped(state_) && state_ != ScheduleState::kChecking)
            state_ = ScheduleState::kOff;
        return;
    }
    if (!wasOn && state_ == ScheduleState::kOff)
        Start(now);
    else if (IsPending(state_) && lastBegin_)
        ScheduleFrom(*lastBegin_, CurrentWait());
}

void CheckSchedule::SetLoginDelay(seconds loginDelay)
{
    // During a check the new delay is only stored, and Finish applies it when it computes the next
    // wait.
    loginDelay_ = Bounded(loginDelay);
    if (IsPending(state_) && lastBegin_)
        ScheduleFrom(*lastBegin_, CurrentWait());
}

bool CheckSchedule::Due(ScheduleTime now) const { return IsPending(state_) && now >= nextDue_; }

void CheckSchedule::Begin(ScheduleTime now)
{
    // Recorded in every state, so a manual login made while the schedule is off or stopped still
    // counts for the spacing.
    lastBegin_ = now;
    if (IsPending(state_))
        state_ = ScheduleState::kChecking;
}

std::optional<std::string> CheckSchedule::Finish(CheckOutcome outcome, ScheduleTime now)
{
    switch (outcome) {
    case CheckOutcome::kOk:
        SignedIn(now);
        return std::nullopt;
    case CheckOutcome::kFailed:
        failures_ = std::min(failures_ + 1, kMaxCountedFailures);
        // A failure while off or stopped is counted but does not restart the schedule.
        if (state_ == ScheduleState::kChecking || IsPending(state_)) {
            state_ = settings_.enabled ? ScheduleState::kRetrying : ScheduleState::kOff;
            ScheduleFrom(lastBegin_.value_or(now), CurrentWait());
        }
        return std::nullopt;
    case CheckOutcome::kRefused:
        return StopWith(ScheduleState::kRefused);
    }
    return std::nullopt;
}

std::optional<std::string> CheckSchedule::NoCredential(ScheduleTime)
{
    // The last login time is left as it was, since no login was attempted.
    return StopWith(ScheduleState::kNeedsSignIn);
}

void CheckSchedule::SignedIn(ScheduleTime now)
{
    failures_ = 0;
    if (!settings_.enabled) {
        state_ = ScheduleState::kOff;
        return;
    }
    state_ = ScheduleState::kWaiting;
    // The failure count is already zero, so the plain spacing applies: a login begun 2 minutes ago
    // with a 15-minute spacing gives a check in 13 minutes.
    nextDue_ = lastBegin_ ? std::max(now, *lastBegin_ + Spacing()) : now;
}

std::optional<ScheduleTime> CheckSchedule::NextDue() const
{
    if (!IsPending(state_))
        return std::nullopt;
    return nextDue_;
}

seconds CheckSchedule::Spacing() const
{
    return std::max({seconds{settings_.minutes * 60}, loginDelay_, floor_});
}

// With a spacing of 900 s, one failure gives 1800 s and two or more give 3600 s. With 2400 s, one
// failure doubles to 4800 s, which the final min cuts to 3600 s. A spacing of 7200 s is its own
// cap and never grows.
seconds CheckSchedule::CurrentWait() const
{
    const seconds spacing = Spacing();
    // Doubling per failure in a row; the cap never shortens the interval.
    const seconds cap = std::max(spacing, kScheduleMaxBackoff);
    seconds wait = spacing;
    for (int i = 0; i < failures_ && wait < cap; ++i)
        wait *= 2;
    return std::min(wait, cap);
}

void CheckSchedule::ScheduleFrom(ScheduleTime from, seconds wait) { nextDue_ = from + wait; }

// Only an account that checks by itself is stopped; the words come with the
// change of state, so a second refusal in a row says nothing new.
std::optional<std::string> CheckSchedule::StopWith(ScheduleState state)
{
    // Cleared even when the schedule is off, so that no old back-off carries over to the next
    // start.
    failures_ = 0;
    if (!settings_.enabled) {
        if (state_ == ScheduleState::kChecking)
            state_ = ScheduleState::kOff; // switched off while the check ran
        return std::nullopt;
    }
    // Only the same stop is silent; going from a missing credential to a refusal still returns its
    // words.
    if (state_ == state)
        return std::nullopt;
    state_ = state;
    return std::string(state == ScheduleState::kRefused ? kWords.refused : kWords.needsSignIn);
}

// Parts are rounded down: 119 s shows 1 minute, and 7500 s shows 2 hours 5 minutes. Whole hours
// omit the minutes, and a negative span shows 0 seconds.
std::string DurationWords(seconds span)
{
    const long long total = std::max<long long>(span.count(), 0);
    if (total < 60)
        return std::to_string(total) + std::string(kWords.second);
    if (total < 3600)
        return std::to_string(total / 60) + std::string(kWords.minute);
    std::string text = std::to_string(total / 3600) + std::string(kWords.hour);
    if (const long long minutes = total % 3600 / 60; minutes > 0)
        text += " " + std::to_string(minutes) + std::string(kWords.minute);
    return text;
}

namespace {

std::string LastText(const CheckSchedule& schedule, ScheduleTime now)
{
    const std::optional<ScheduleTime> last = schedule.LastCheck();
    if (!last)
        return std::string(kWords.never);
    const auto ago = std::chrono::duration_cast<seconds>(now - *last);
    return std::string(kWords.last) + DurationWords(ago) + std::string(kWords.ago);
}

std::string NextText(const CheckSchedule& schedule, ScheduleTime now)
{
    // A due time already reached reads as "soon", because the check begins only when the caller
    // next acts on Due.
    const std::optional<ScheduleTime> due = schedule.NextDue();
    if (!due || *due <= now)
        return std::string(kWords.soon);
    // Rounded up, so "後" never reads as zero before the time has come.
    const auto left = std::chrono::ceil<seconds>(*due - now);
    return std::string(kWords.next) + DurationWords(left) + std::string(kWords.later);
}

} // namespace

std::string ScheduleStatusText(const CheckSchedule& schedule, ScheduleTime now)
{
    switch (schedule.State()) {
    case ScheduleState::kOff:
        return std::string(kWords.off);
    case ScheduleState::kChecking:
        return std::string(kWords.checking);
    case ScheduleState::kNeedsSignIn:
        return std::string(kWords.needsSignInStatus);
    case ScheduleState::kRefused:
        return std::string(kWords.refusedStatus);
    case ScheduleState::kWaiting:
    case ScheduleState::kRetrying:
        break;
    }
    // Before the first login this reads "前回の確認: なし / 次回の確認: まもなく" once the check is due.
    std::string text = LastText(schedule, now) + std::string(kWords.separator) + NextText(schedule, now);
    if (schedule.State() == ScheduleState::kRetrying)
        text += kWords.retrying;
    return text;
}

} // namespace mail
