#pragma once
// What the transport and the mail sessions need of the window to report
// progress and failures. The window implements it; tests fake it.

#include <string_view>

namespace pop3 {

// Result codes handed to ShowError (and, while the progress dialog is shown,
// to the dialog's result).
enum ResultCode : int { kResultNone = 0, kResultOk = 1, kResultCancel = 2, kResultAbort = 3 };

class Feedback {
public:
    virtual ~Feedback() = default;
    // Shows `text` (UTF-8, may be empty) in the progress dialog and the status
    // bar, then runs the event pump once.
    virtual void ShowStatus(std::string_view text) = 0;
    // Reports "ERROR: " + text ("Cancel: " + text for code 2) in a message box;
    // while the progress dialog is shown its result becomes `resultCode`.
    virtual void ShowError(std::string_view text, int resultCode) = 0;
};

} // namespace pop3
