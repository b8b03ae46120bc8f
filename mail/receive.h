#pragma once
// Receive: one run that brings every message of the mailbox that the
// account's store (store.h) lacks into it. Login as the list update does,
// UIDL and LIST, then RETR for each missing message (pipelined when the
// server offers PIPELINING), each streamed through the spool (dots
// unstuffed, CR LF line ends, bounded) into the store. A message that fails
// is reported and the others are still received; a session that breaks off
// mid-answer is opened again (at most kMaxReceiveSessions in all) without the
// message it broke on. Cancel keeps every message already stored.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/run.h"

namespace mail {

// Larger messages are listed but not received, unless the account says otherwise.
inline constexpr std::uint64_t kDefaultMaxReceiveBytes = 25'000'000;
inline constexpr int kMaxReceiveSessions = 3;

// Which listed messages get DELE, each only when its stored copy is sound
// (its size and SHA-256 as its name records) when the session decides.
enum class DeletePolicy {
    kNever,           // the server keeps every message (the default)
    kAfterReceiving,  // each message stored in the inbox
    kAfterDays,       // each stored in the inbox at least deleteAfterDays ago (by its file's time)
    kWhenDeletedHere, // each the person moved to the store's trash
};

struct ReceiveOptions {
    std::filesystem::path storeRoot;                     // empty: DefaultStoreRoot()
    std::uint64_t maxMessageBytes = kDefaultMaxReceiveBytes; // by the size LIST gives
    DeletePolicy deletePolicy = DeletePolicy::kNever;
    int deleteAfterDays = 14; // kAfterDays
};

enum class MessageFate {
    kStored,        // received now, durable in the store
    kAlreadyStored, // the store had it
    kTooLarge,      // over maxMessageBytes: listed, not received
    kFailed,        // refused, too long for its bound, a broken answer, or the store refused it
};

struct ReceivedMessage {
    std::string uid;
    std::string number;              // the message number in the session that decided
    std::uint64_t size = 0;          // as LIST gave it; 0 when unknown
    MessageFate fate = MessageFate::kFailed;
    std::string path;                // kStored: the file in new/
    std::string reason;              // kFailed: why, in plain words
};

struct ReceiveReport {
    std::filesystem::path store;           // the account's Maildir
    std::size_t listed = 0;                // messages the server listed
    std::vector<ReceivedMessage> messages; // one per message decided, in the order decided
    std::uint64_t bytesStored = 0;
    std::size_t deleteSent = 0;            // DELE answered +OK
    std::size_t deleted = 0;               // deleteSent, once QUIT was answered +OK; else 0
    std::string error;                     // a failure of the run itself (the store, the login)

    std::size_t Count(MessageFate fate) const;
};

// Told of each message as soon as its fate is known (on the run's thread).
class ReceiveObserver {
public:
    virtual ~ReceiveObserver() = default;
    virtual void MessageDone(const ReceivedMessage& message) = 0;
};

// Receives the account the run's inputs name, over the plain connection
// (APOP) or TLS (USER/PASS or APOP) by the inputs' mode. Status "受信中 n / m"
// for each message, its bytes as progress. `report` gets every message's
// fate. Deletions count once QUIT is answered +OK; a refused or unanswered
// QUIT is said (a notice): the server then deleted nothing. kDone when the run went to the end and no message failed (messages
// too large do not count as failures); kCancelled after a Cancel; else
// kFailed. A session that broke off mid-answer is opened again from within
// the broken one, so that the run's result is decided once, by the last.
RunResult Receive(Run& run, const ReceiveOptions& options, ReceiveReport& report,
                  ReceiveObserver* observer = nullptr);

} // namespace mail
