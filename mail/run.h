#pragma once
// One mail run and its contract with whoever shows it. A run takes its inputs
// as a value read once when it starts, posts what it shows as events, asks
// the person a few questions through RunQuestions (whose side must answer
// every one: there are no default bodies), and ends with a RunResult. Its one
// stop and deadline is a base::RunToken. Texts are UTF-8.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/run_token.h"
#include "mail/credential.h"
#include "mail/listed_message.h"
#include "mime/message.h"
#include "pop3/feedback.h"
#include "pop3/wait.h"

namespace pop3 {
class Trace;
}

namespace mail {

class CacheStore;

// The mailbox a run talks to.
struct Account {
    std::string host;   // ComboBox_Server's text, exactly as typed
    std::uint16_t port; // LabeledEdit_Port, or the variant's default port
    std::string user;   // LabeledEdit_UserID, exactly as typed
};

// RadioGroup_Protocol's three items, in their order.
enum class LoginMode { kApop = 0, kTlsUserPass = 1, kTlsApop = 2 };
// The mode of a radio item's index; nullopt for none (-1) or another value.
std::optional<LoginMode> LoginModeOf(int index);
inline bool IsTls(LoginMode mode) { return mode != LoginMode::kApop; }

// How a run ended. A Cancel is never replaced by a later failure.
enum class RunResult { kRunning, kDone, kCancelled, kFailed };

// What a report means for the run: a notice lets it go on, a cancel or an
// abort ends it (shown as "Cancel: " or "ERROR: " before the text).
enum class Severity { kNotice, kCancel, kAbort };

// How the login went; what a stored secret should become follows from it.
enum class LoginOutcome {
    kAccepted,
    kRefused,      // the password is wrong: "[AUTH]" or a plain "-ERR" to PASS or APOP
    kFailed,       // the secret may be right: no answer, a refused USER, "[IN-USE]",
                   // "[LOGIN-DELAY]", "[SYS/TEMP]", "[SYS/PERM]", APOP without a time stamp
    kTokenRefused, // the OAuth2 token is wrong or expired: refresh it or sign in again
};

// A retrieved message for the message window, handed over whole.
inline constexpr std::size_t kMaxShownMessageBytes = std::size_t{64} << 20;
struct ShownMessage {
    mime::ParsedMessage parsed;
    std::string bytes;        // the message as a saved .eml holds it, up to kMaxShownMessageBytes
    bool cut = false;         // the message is larger: shown (and saved from here) in part
    std::string proposedName; // what the save dialog proposes, as for a retrieval
};

// The deadline a run starts with: connecting, TLS, the login, the listing
// and the goodbye. Each body adds what its own work may take.
inline constexpr std::chrono::milliseconds kRunBaseDeadline = std::chrono::minutes(2);

// What one run may hold in memory of the headers it lists (fetched and
// cached ones alike, and the copies the window holds).
inline constexpr std::uint64_t kDefaultHeaderBudget = std::uint64_t{256} << 20;

// ---- inputs ----------------------------------------------------------------

struct RunInputs {
    std::string server; // as typed; the port is read by the variant's default
    std::string port;
    std::string user;
    LoginMode mode = LoginMode::kApop;
    CacheStore* caches = nullptr; // where fetched headers are kept; null for none
    pop3::Trace* trace = nullptr; // the protocol trace, when asked for
    std::uint64_t headerBudget = kDefaultHeaderBudget;
};

// ---- events ----------------------------------------------------------------

struct StatusEvent {
    std::string text; // for the progress dialog and the status bar; may be empty
};
// How many of the messages a receive takes are done (whatever each one's
// fate): `done` of `total`, total > 0.
struct ProgressCount {
    std::size_t done = 0;
    std::size_t total = 0;
};
struct ProgressEvent {
    std::string text; // a byte count of a long transfer; not announced at every change; empty with a count alone
    std::optional<ProgressCount> count; // only a receive's messages have one
};
struct FailureEvent {
    Severity severity;
    std::string text;   // shown after "ERROR: " or "Cancel: "
    std::string reason; // plain words on the lines below; may be empty
};
struct ApplicationErrorEvent {
    std::string text; // shown as given, with the critical icon
};
struct NoticeEvent {
    std::string text; // what the server says of its limits, for the status bar
    // The server's LOGIN-DELAY (RFC 2449) when its CAPA gave one, for the
    // schedule of automatic checks; zero when it gave none.
    std::chrono::seconds loginDelay{0};
};
struct RowsEvent {
    ListedMessages rows; // the list is now these, in order
};
struct RowEvent {
    std::size_t row;
    std::shared_ptr<ListedMessage> item; // row `row` has its header now: the run's own item
};
struct MessageEvent {
    std::shared_ptr<ShownMessage> message; // for a message window
};
struct LoginEvent {
    Account account;
    LoginOutcome outcome;
};
using RunEvent = std::variant<StatusEvent, ProgressEvent, FailureEvent, ApplicationErrorEvent, NoticeEvent,
                              RowsEvent, RowEvent, MessageEvent, LoginEvent>;

// Where a run's events go; Post is called on the run's thread, in order.
class RunEvents {
public:
    virtual ~RunEvents() = default;
    virtual void Post(RunEvent event) = 0;
};

// ---- questions ---------------------------------------------------------------

// What a run asks the person, on the run's thread; each waits for the answer
// (or the run's stop, which gives the "no" answer).
class RunQuestions {
public:
    virtual ~RunQuestions() = default;
    // What to log in with: a stored or typed password, or a token. Empty
    // when the person cancelled.
    virtual Credential AskCredential(const Account& account, std::string_view caption,
                                     std::string_view prompt) = 0;
    // The save dialog with `proposedName`; nullopt when cancelled.
    virtual std::optional<std::string> AskSaveName(std::string_view proposedName) = 0;
    // A Yes/No question with the question icon.
    virtual bool AskYesNo(std::string_view text, std::string_view caption) = 0;
    // Shows `path` in the file manager; false when that failed.
    virtual bool OpenFolder(const std::string& path) = 0;
    // The login mode as the form has it now: read when the login is sent,
    // not when the run starts, on purpose.
    virtual LoginMode CurrentLoginMode() = 0;
};

// ---- the run -------------------------------------------------------------------

class Run final : public pop3::Feedback {
public:
    Run(RunInputs inputs, RunEvents& events, RunQuestions& questions);
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    const RunInputs& Inputs() const { return inputs_; }
    RunQuestions& Ask() { return questions_; }
    base::RunToken& Token() { return token_; }
    pop3::Interrupt& Waits() { return interrupt_; }

    // Events, in the words of messages.h where they come from the transport.
    void ShowStatus(std::string_view text);
    void ShowProgress(std::string_view text);
    // A ProgressEvent with no text: `done` of `total` messages (total > 0).
    void ShowCount(std::size_t done, std::size_t total);
    // A notice lets the run go on; a cancel or an abort decides its result.
    // A cancelled run's reports are not shown.
    void ShowError(std::string_view text, Severity severity, std::string_view reason = {});
    void ShowApplicationError(std::string_view text);
    void ServerNotice(std::string_view text, std::chrono::seconds loginDelay = {});
    void LoginFinished(const Account& account, LoginOutcome outcome);
    void ShowMessage(std::shared_ptr<ShownMessage> message);
    // The window's list becomes `items`: the rows with their header are the
    // run's own items, shared (the run never writes them again); the others
    // are copies, which ShowRow replaces with the run's item once filled.
    void ShowRows(const ListedMessages& items);
    // Row `row` is `item` now, filled: the run never writes it again.
    void ShowRow(std::size_t row, std::shared_ptr<ListedMessage> item);

    // pop3::Feedback
    void ShowStep(pop3::Step step, std::string_view detail) override;
    void ShowFailure(const pop3::Result& failed, bool fatal) override;

    // The person's Cancel, from any thread: the result is cancelled and every
    // wait of the run ends at once.
    void Cancel();
    bool Cancelled() const { return token_.Stopped(); }
    // True once the result is decided (a Cancel or an abort): loops stop.
    bool StopRequested() const { return result_.load() != RunResult::kRunning; }
    RunResult Result() const { return result_.load(); }
    // Decides the result once: whatever comes first stays.
    void Decide(RunResult result);

    // The headers' memory: what is left of it, and taking `bytes` of it
    // (false, taking nothing, when they do not fit). Run's thread only. The
    // window shows the run's own filled items, so what the run takes is all
    // the rows hold, wherever they are.
    std::uint64_t HeaderBytesLeft() const { return inputs_.headerBudget - headerBytes_; }
    bool TakeHeaderBytes(std::uint64_t bytes);
    // Takes what the filled `item` holds (ListedMessage::HeldBytes).
    bool TakeRowBytes(const ListedMessage& item);
    std::uint64_t HeaderBytesTaken() const { return headerBytes_; }
    std::uint64_t HeaderBudget() const { return inputs_.headerBudget; }

private:
    RunInputs inputs_;
    RunEvents& events_;
    RunQuestions& questions_;
    base::RunToken token_;
    pop3::TokenInterrupt interrupt_;
    std::atomic<RunResult> result_{RunResult::kRunning};
    std::uint64_t headerBytes_ = 0;
};

// The run bodies. Each logs in by the inputs' mode (plain APOP, or TLS with
// USER/PASS or APOP), does its work, says "QUIT" and gives the run's result.

// Lists the mailbox (UIDL) into `items`, newest first, and fetches every
// header not in the account's cache ("TOP n 0"); stops between headers once
// the result is decided.
RunResult UpdateList(Run& run, ListedMessages& items);
// Finds `item` on the server by its unique id, fetches it whole and saves it
// where the person chooses.
RunResult RetrieveMessage(Run& run, const ListedMessage& item);
// The same retrieval for the message window: read (bounded, see
// ShownMessage) and posted as a MessageEvent instead of saved.
RunResult ViewMessage(Run& run, const ListedMessage& item);

} // namespace mail
