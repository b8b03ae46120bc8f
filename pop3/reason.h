#pragma once
// The reason below an error label, in plain words, for a failed step.

#include <string>
#include <string_view>

#include "pop3/exchange.h"
#include "pop3/result.h"

namespace pop3 {

// What went wrong, as the user reads it below the step's label; for an
// answer the server refused, its own words. Empty for a cancelled step.
// `idleMs` is the idle time-out the step had.
std::string Explain(const Result& r, int idleMs = kIdleTimeoutMs);

// Text from the server made safe to show: control characters written as
// \xNN and at most about 300 characters (cut at a UTF-8 boundary, "…" added).
std::string ServerWords(std::string_view text);

} // namespace pop3
