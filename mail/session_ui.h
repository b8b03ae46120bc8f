#pragma once
// Everything a mail session needs of the main window. The window implements
// it for a run on a thread of its own (every call comes from that thread);
// tests fake it. Texts are UTF-8.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "mime/message.h"
#include "mail/credential.h"
#include "mail/messages.h"
#include "mail/run_control.h"
#include "mail/trace_file.h"
#include "pop3/feedback.h"

namespace mail {

class CacheStore;

// A retrieved message for the message window: read off the window's thread,
// handed over whole.
inline constexpr std::size_t kMaxShownMessageBytes = std::size_t{64} << 20;
struct ShownMessage {
    mime::ParsedMessage parsed;
    std::string bytes;        // the message as a saved .eml holds it, up to kMaxShownMessageBytes
    bool cut = false;         // the message is larger: shown (and saved from here) in part
    std::string proposedName; // what the save dialog proposes, as for a retrieval
};

// The mailbox a run talks to, as read from the form when the run starts.
struct Account {
    std::string host;   // ComboBox_Server's text, exactly as typed
    std::uint16_t port; // LabeledEdit_Port, or the variant's default port
    std::string user;   // LabeledEdit_UserID, exactly as typed
};

// How the login (APOP, USER and PASS, or AUTH with a token) went; what a
// stored secret should become follows from it. See mail::LoginOutcomeOf.
enum class LoginOutcome {
    kAccepted,
    kRefused,      // the password is wrong: "[AUTH]" or a plain "-ERR" to PASS or APOP
    kFailed,       // the secret may be right: no answer, a refused USER, "[IN-USE]",
                   // "[LOGIN-DELAY]", "[SYS/TEMP]", "[SYS/PERM]", APOP without a time stamp
    kTokenRefused, // the OAuth2 token is wrong or expired: refresh it or sign in again
};

class SessionUi : public pop3::Feedback {
public:
    // Reports "ERROR: " + text ("Cancel: " + text for code 2) in a message
    // box, with `reason` (plain words, may be empty) on the lines below; while
    // the progress dialog is shown its result becomes `resultCode`.
    virtual void ShowError(std::string_view text, int resultCode, std::string_view reason = {}) = 0;
    // Shows `text` (UTF-8, may be empty) in the progress dialog and the status
    // bar.
    virtual void ShowStatus(std::string_view text) = 0;
    // The transport's steps, in the words of messages.h.
    void ShowStep(pop3::Step step, std::string_view detail) final { ShowStatus(StepText(step, detail)); }
    // The transport's failures, in the words of messages.h: fatal ones abort
    // the run (code 3), notices leave it going (code 0).
    void ShowFailure(const pop3::Result& failed, bool fatal) final
    {
        ShowError(FailureLabel(failed), fatal ? kResultAbort : kResultNone, Reason(failed));
    }
    // A progress text (bytes received of a long transfer) for the status bar
    // and the progress dialog; unlike a status it is not announced to screen
    // readers at every change.
    virtual void ShowProgress(std::string_view /*text*/) {}

    // The form's fields, read once when a run starts.
    virtual std::string ServerText() = 0;  // ComboBox_Server's current text
    virtual std::string PortText() = 0;    // LabeledEdit_Port
    virtual std::string UserIdText() = 0;  // LabeledEdit_UserID
    virtual int ProtocolIndex() = 0;       // RadioGroup_Protocol, -1 for none

    // The password for `account`: the masked prompt's text, or empty when the
    // prompt was cancelled. Wiped by the run once the login is sent.
    virtual base::Secret PromptPassword(const Account& account, std::string_view caption,
                                        std::string_view prompt) = 0;
    // What the run logs in with: by default the password from PromptPassword;
    // a window that holds an OAuth2 token for the account gives that instead.
    // Empty when the prompt was cancelled.
    virtual Credential PromptCredential(const Account& account, std::string_view caption, std::string_view prompt)
    {
        return Credential::Password(PromptPassword(account, caption, prompt));
    }
    // Tells the window how the login went, e.g. to keep or forget a password.
    virtual void LoginFinished(const Account& /*account*/, LoginOutcome /*outcome*/) {}
    // What the server says of the mailbox's limits ("LOGIN-DELAY", "EXPIRE"),
    // in plain words, for the status bar once the run is over.
    virtual void ServerNotice(std::string_view /*text*/) {}

    // The message list view (the data lives in the caller's TViewItems).
    virtual void SetRowCount(int count) = 0;
    virtual void RepaintList() = 0;
    virtual bool IsRowOnScreen(int row) = 0;
    // Row `row` has its texts now: draw it again.
    virtual void RowChanged(int row) = 0;

    // Retrieval: the save dialog with `proposedName` (nullopt when cancelled),
    // a Yes/No question with the question icon, the file manager, and the
    // application's general error report (text shown as given, no prefix).
    virtual std::optional<std::string> AskSaveFileName(std::string_view proposedName) = 0;
    virtual bool AskYesNo(std::string_view text, std::string_view caption) = 0;
    virtual bool OpenFolderAndSelect(const std::string& path) = 0;
    virtual void ShowApplicationError(std::string_view text) = 0;

    // The message window for a retrieved message (ViewEmail*).
    virtual void ShowMessage(std::shared_ptr<const ShownMessage> /*message*/) {}

    // Where fetched headers are kept between runs; nullptr for no cache.
    virtual CacheStore* HeaderCaches() { return nullptr; }
    // The protocol trace (see trace_file.h), when the user asked for one.
    virtual pop3::Trace* TraceFile() { return nullptr; }
};

} // namespace mail
