#pragma once
// The pace of automatic checks for one account, as pure logic: the caller
// passes in the time (a steady clock's time points) and reports what each
// check did; the schedule says when the next one is due and what to show.
//
// Off by default. When on: one check at start-up, then one every interval
// (offered at 15 minutes, settable 1 to 1440). Two logins are never closer
// than the interval, the server's LOGIN-DELAY (from CAPA, remembered per
// account by the caller) or a known provider's floor, whichever is longest.
// A failed check makes the next wait longer (doubling, up to an hour unless
// the interval itself is longer); a success resets it. A refused password or
// token, or a check with nothing stored to sign in with, stops the schedule
// until the person signs in again; each says so once.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mail {

using ScheduleClock = std::chrono::steady_clock;
using ScheduleTime = ScheduleClock::time_point;

inline constexpr int kScheduleMinMinutes = 1;
inline constexpr int kScheduleMaxMinutes = 1440;
inline constexpr int kScheduleOfferedMinutes = 15;
// The longest wait after failures (unless the interval is longer).
inline constexpr std::chrono::seconds kScheduleMaxBackoff{3600};

struct ScheduleSettings {
    bool enabled = false;
    int minutes = kScheduleOfferedMinutes; // clamped to 1..1440 when used
    bool operator==(const ScheduleSettings&) const = default;
};

enum class ScheduleState {
    kOff,         // automatic checks are switched off
    kWaiting,     // the next check is due at NextDue()
    kChecking,    // between Begin() and Finish()
    kRetrying,    // the last check failed; NextDue() is later than usual
    kNeedsSignIn, // nothing stored to sign in with; waits for SignedIn()
    kRefused,     // the server refused the password or token; waits for SignedIn()
};

enum class CheckOutcome {
    kOk,      // logged in and checked
    kFailed,  // anything else that went wrong (network, server busy, LOGIN-DELAY refusal)
    kRefused, // the server refused the credentials ([AUTH] or a plain refusal)
};

// The least time a known provider asks between logins, by POP3 host name
// (case and a final dot ignored); zero for any other host.
std::chrono::seconds ProviderFloor(std::string_view host);

class CheckSchedule {
public:
    // `loginDelay` is the server's LOGIN-DELAY as last seen (zero when none);
    // negative or absurd values are bounded (0 .. 1440 minutes).
    CheckSchedule(std::string_view host, ScheduleSettings settings, std::chrono::seconds loginDelay);

    // The program started (or the schedule was switched on) at `now`: when on,
    // a check is due at once, unless a login was begun less than the spacing
    // ago.
    void Start(ScheduleTime now);
    // New settings or a newly seen LOGIN-DELAY; the next due time follows
    // them from the last login. Switching on from off behaves as Start(now).
    void SetSettings(ScheduleSettings settings, ScheduleTime now);
    void SetLoginDelay(std::chrono::seconds loginDelay);

    // True when an automatic check should begin at `now`.
    [[nodiscard]] bool Due(ScheduleTime now) const;
    // A login is about to be attempted (an automatic check or the person's
    // own): it counts for the spacing and is the "last checked" time.
    void Begin(ScheduleTime now);
    // How the check begun last ended. Gives the words to show once when this
    // outcome stops the schedule (kRefused the first time), else nothing.
    [[nodiscard]] std::optional<std::string> Finish(CheckOutcome outcome, ScheduleTime now);
    // A due check found no password or token stored: the schedule waits for
    // the person. Gives the words to show the first time only.
    [[nodiscard]] std::optional<std::string> NoCredential(ScheduleTime now);
    // The person signed in again: a stop or a back-off ends; the next check
    // is due as soon as the spacing allows.
    void SignedIn(ScheduleTime now);

    ScheduleState State() const { return state_; }
    // When the next automatic check is due; none while off, checking or stopped.
    std::optional<ScheduleTime> NextDue() const;
    // When the last login was begun; none before the first.
    std::optional<ScheduleTime> LastCheck() const { return lastBegin_; }
    // The least time between two logins: interval, LOGIN-DELAY, provider floor.
    std::chrono::seconds Spacing() const;
    // The wait after the last check, counting failures in a row.
    std::chrono::seconds CurrentWait() const;
    int FailuresInARow() const { return failures_; }
    const ScheduleSettings& Settings() const { return settings_; }

private:
    void ScheduleFrom(ScheduleTime from, std::chrono::seconds wait);
    std::optional<std::string> StopWith(ScheduleState state);

    std::chrono::seconds floor_;
    ScheduleSettings settings_;
    std::chrono::seconds loginDelay_{0};
    ScheduleState state_ = ScheduleState::kOff;
    std::optional<ScheduleTime> lastBegin_;
    ScheduleTime nextDue_{};
    int failures_ = 0;
};

// The status line for the schedule at `now`, in the user's words:
// "前回の確認: 3 分前 / 次回の確認: 12 分後", or what it waits for.
std::string ScheduleStatusText(const CheckSchedule& schedule, ScheduleTime now);

// A span of time in the user's words ("45 秒", "12 分", "2 時間 5 分").
std::string DurationWords(std::chrono::seconds span);

} // namespace mail
