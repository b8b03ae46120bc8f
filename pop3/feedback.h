#pragma once
// What the transport needs of the window to report progress and failures.
// The mail sessions pass their window through it; tests fake it.

#include <string_view>

namespace pop3 {

class Feedback {
public:
    virtual ~Feedback() = default;
    // Shows `text` (UTF-8, may be empty) in the progress dialog and the status
    // bar.
    virtual void ShowStatus(std::string_view text) = 0;
    // Reports a failed step: `label` names it (the first line the user sees),
    // `reason` says why in plain words (may be empty). A fatal failure ends
    // the run; a notice (fatal false) lets the step go on.
    virtual void ShowFailure(std::string_view label, std::string_view reason, bool fatal) = 0;
};

} // namespace pop3
