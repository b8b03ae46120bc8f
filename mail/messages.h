#pragma once
// The user's words for what the transport reports: the status text of each
// step, the label and reason of each failure, and why a TLS set-up failed;
// and the run's own sentences (STLS, login hints, the listing, the header
// budget). The one place where kinds and facts become Japanese text.

#include <cstdint>
#include <string>
#include <string_view>

#include "pop3/exchange.h"
#include "pop3/feedback.h"
#include "pop3/result.h"

namespace mail {

// The status bar's text for `step`; `detail` (the cipher's name) follows
// the text of Step::kCipher and is ignored otherwise.
std::string StepText(pop3::Step step, std::string_view detail = {});

// The first line of a failure's report: the step's label as the transport
// gave it, or the failure kind's own label when it gave none.
std::string FailureLabel(const pop3::Result& r);

// What went wrong, as the user reads it below the label; for an answer the
// server refused, its own words. Empty for a cancelled step. `idleMs` is the
// idle time-out the step had.
std::string Reason(const pop3::Result& r, int idleMs = pop3::kIdleTimeoutMs);

// Text from the server made safe to show: control characters written as
// \xNN and at most about 300 characters (cut at a UTF-8 boundary, "…" added).
std::string ServerWords(std::string_view text);

// The run's own sentences, one table for all of mail/.
enum class RunText {
    kUidlStatus,           // the status while the listing is read
    kNoStls,               // a TLS mode meets a server without STLS
    kStlsRefused,          // ... one that refuses it
    kStlsInjected,         // ... bytes after STLS's "+OK" before the handshake
    kMaybeTlsPort,         // silence on the plain connection
    kApopWithoutTimeStamp, // a refused APOP to a greeting without a time stamp
    kGmailHint,            // a refused login at Google
    kMicrosoftHint,        // ... at Microsoft
    kTokenExpired,         // a refused token
    kTokenMode,            // a token in a mode that cannot send one
};
std::string_view Words(RunText text);

// Why the list stops once its headers fill `mib` MiB.
std::string HeaderBudgetWords(std::uint64_t mib);

} // namespace mail
