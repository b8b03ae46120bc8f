#pragma once
// The login test after the account set-up: connect, TLS (in the TLS modes),
// the login with the password the person types, CAPA and QUIT, and nothing
// else (no listing, no message touched). What worked and what did not is
// kept step by step, for the window to say in plain words.

#include <string>
#include <vector>

#include "mail/run.h"

namespace mail {

// How one step of the test went.
enum class CheckState {
    kNotReached, // an earlier step failed (or the run was cancelled)
    kOk,
    kFailed,     // no answer, a broken answer, a time-out, a refused USER ...
    kRefused,    // the server said the password (or token) is wrong
    kNotUsed,    // TLS in the plain APOP mode
    kNotOffered, // CAPA refused: the server lists no capabilities
};

struct LoginTestReport {
    std::string account; // "user@host:port", as the keyring knows it
    CheckState connect = CheckState::kNotReached;
    CheckState tls = CheckState::kNotReached;
    CheckState login = CheckState::kNotReached;
    CheckState capa = CheckState::kNotReached;
    CheckState quit = CheckState::kNotReached;
    // The capability names CAPA listed (printable ASCII, each cut short; at
    // most kMaxShownCapabilities of them).
    std::vector<std::string> capabilities;
};
inline constexpr std::size_t kMaxShownCapabilities = 24;

// Runs the test on the run contract: asks for the password (RunQuestions::
// AskCredential), connects, starts TLS by the inputs' mode, logs in, asks
// "CAPA" and says "QUIT"; fills `report` as it goes. Failures are posted as
// FailureEvents the way every run posts them; a refused CAPA is no failure.
RunResult TestLogin(Run& run, LoginTestReport& report);

// The report in plain words, one line a step:
// "接続: OK\nTLS: OK\nログイン: 拒否されました（…）\nCAPA: …\nQUIT: …".
std::string LoginTestSummary(const LoginTestReport& report);

} // namespace mail
