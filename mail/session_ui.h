#pragma once
// Everything a mail session needs of the main window. TForm1 implements it;
// tests fake it. Texts are UTF-8.

#include <optional>
#include <string>
#include <string_view>

#include "mail/run_control.h"
#include "pop3/feedback.h"

namespace mail {

class SessionUi : public pop3::Feedback {
public:
    // Reports "ERROR: " + text ("Cancel: " + text for code 2) in a message
    // box, with `reason` (plain words, may be empty) on the lines below; while
    // the progress dialog is shown its result becomes `resultCode`.
    virtual void ShowError(std::string_view text, int resultCode, std::string_view reason = {}) = 0;
    // The transport's failures: fatal ones abort the run (code 3), notices
    // leave it going (code 0).
    void ShowFailure(std::string_view label, std::string_view reason, bool fatal) final
    {
        ShowError(label, fatal ? kResultAbort : kResultNone, reason);
    }

    // The form's fields, read at the moment the session needs them.
    virtual std::string ServerText() = 0;  // ComboBox_Server's current text
    virtual std::string PortText() = 0;    // LabeledEdit_Port
    virtual std::string UserIdText() = 0;  // LabeledEdit_UserID
    virtual int ProtocolIndex() = 0;       // RadioGroup_Protocol, -1 for none

    // The progress dialog's result: 0 none, 1 OK, 2 cancel, 3 abort. It keeps
    // its value while the dialog is hidden.
    virtual int ModalResult() = 0;
    virtual void SetModalResult(int result) = 0;
    // Runs pending UI events once and returns without waiting.
    virtual void ProcessEvents() = 0;

    // Masked prompt; the typed text, or empty when cancelled. The caller wipes it.
    virtual std::string PromptPassword(std::string_view caption, std::string_view prompt) = 0;

    // The message list view (the data lives in the caller's TViewItems).
    virtual void SetRowCount(int count) = 0;
    virtual void RepaintList() = 0;
    virtual bool IsRowOnScreen(int row) = 0;
    virtual void InvalidateList() = 0;

    // Retrieval: the save dialog with `proposedName` (nullopt when cancelled),
    // a Yes/No question with the question icon, the file manager, and the
    // application's general error report (text shown as given, no prefix).
    virtual std::optional<std::string> AskSaveFileName(std::string_view proposedName) = 0;
    virtual bool AskYesNo(std::string_view text, std::string_view caption) = 0;
    virtual bool OpenFolderAndSelect(const std::string& path) = 0;
    virtual void ShowApplicationError(std::string_view text) = 0;
};

} // namespace mail
