#pragma once
// The account's stored messages (store.h) as rows of the message list, the
// list that merges them with what the server lists, and a stored message
// opened or saved without the network. Knows nothing of a window.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "mail/run.h"

namespace mail {

// A stored row's header is read from at most this many bytes of its file,
// and all of them together from about kStoredHeadersBudget (past it, 4 KiB each).
inline constexpr std::size_t kMaxStoredHeaderBytes = 64 * 1024;
inline constexpr std::uint64_t kStoredHeadersBudget = kDefaultHeaderBudget;

// The mailbox the inputs name, with the port the login would use (995 for
// TLS, 110 for plain APOP when the field is not a number): the store's key.
Account AccountOfInputs(const RunInputs& inputs);

struct StoredRows {
    ListedMessages rows; // one per sound message in the inbox (not the trash), by name
    std::string error;   // the store could not be opened (e.g. a receive holds it)
};
// Each stored message's header in the TOP-answer shape ("+OK", the header
// lines, a blank line, "."), its cells filled, `stored` set and `onServer`
// false. `root` empty: DefaultStoreRoot().
StoredRows ReadStoredRows(const std::filesystem::path& root, const Account& account);

// Waits, at most `bound`, until no receive holds the account's store (one
// ending after a Cancel syncs what it stored first); false when one still does.
bool WaitForStoreFree(const std::filesystem::path& root, const Account& account, std::chrono::milliseconds bound);

// `server` (a list update's rows, in its order) with each row whose message
// is stored given its `stored` copy, then the stored rows the server does not
// list (onServer false), in `stored`'s order. Copies of the rows: the run's
// own are not changed.
ListedMessages MergeStoredRows(const ListedMessages& server, const ListedMessages& stored);

// What the find bar searches in a stored message besides Subject and From:
// its decoded text (mime::ParseMessage) from at most kMaxFindReadBytes of the
// file, cut to kMaxFindTextBytes at a character boundary; empty when unreadable.
inline constexpr std::size_t kMaxFindReadBytes = 64 * 1024;
inline constexpr std::size_t kMaxFindTextBytes = 4 * 1024; // kept for each row searched
std::string StoredFindText(const StoredCopy& copy);

// The stored copy of `item`, read through MailStore::Read (its size and
// SHA-256 checked), as the message window shows it; null with `error` set
// when it is gone, damaged or the store cannot be opened.
std::shared_ptr<ShownMessage> ShowStored(const std::filesystem::path& root, const Account& account,
                                         const ListedMessage& item, std::string& error);

// The store's own commands for the window, each opening the account's store
// (its lock: they fail, saying so, while a receive holds it). Each gives
// the error to show, or nullopt when it went well.
// Moves `copy` into the store's trash (it stays received; under the policy
// "when deleted here" the next receive deletes it from the server).
std::optional<std::string> MoveStoredToTrash(const std::filesystem::path& root, const Account& account,
                                             const StoredCopy& copy);
// Removes every message in the trash (they are never received again).
std::optional<std::string> EmptyStoredTrash(const std::filesystem::path& root, const Account& account);
// Writes every message of the inbox into one mboxrd file at `path` (a
// damaged one stops the export, named, and leaves no file);
// `count` gets how many.
std::optional<std::string> ExportStoredMboxrd(const std::filesystem::path& root, const Account& account,
                                              const std::filesystem::path& path, std::size_t& count);

// Run bodies for a row that may be stored. ViewStoredOrServer shows the stored
// copy with no network; a damaged one is said (a notice) and the message is
// retrieved from the server as ViewMessage does, when the server lists it.
// RetrieveStoredOrServer saves the stored bytes where the person chooses,
// else falls back to RetrieveMessage the same way.
RunResult ViewStoredOrServer(Run& run, const ListedMessage& item, const std::filesystem::path& root);
RunResult RetrieveStoredOrServer(Run& run, const ListedMessage& item, const std::filesystem::path& root);

} // namespace mail
