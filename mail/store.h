#pragma once
// The messages received from one account, kept as a Maildir that is its own
// record of what was received: each file's name carries a digest of the
// message's unique id (UIDL), its size and its SHA-256,
//   <secs>.M<usec>P<pid>Q<n>.<host>,U=<uid digest>,S=<size>,H=<sha256>
// in new/, with ":2,<flags>" added in cur/. A message is written to tmp/,
// fsynced, renamed into new/ under that name and the folder fsynced (for a
// batch of messages: each file fsynced and renamed, the folders once): it
// is received once its name is there and synced, so a crash at any moment
// never stores a message twice nor loses one it counted. Nothing trusts the names blindly:
// a file whose name does not parse, or whose size or hash differs from its
// name, is noted and skipped. Private: folders 0700, files 0600.
// Knows nothing of a window or a session; one thread at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/private_files.h"
#include "mail/run.h"

namespace mail {

// The account's folder name under the root: a readable part of
// "user@host:port" (letters, digits, ".", "-", "_", "@", at most 48 bytes)
// then "-" and 16 hex digits of that key's SHA-256, so that no host or user
// text can reach outside the root or make two accounts share a folder.
std::string StoreFolderName(const Account& account);

// The digest a stored name carries for a unique id: the first 32 hex digits
// of its SHA-256.
std::string UidDigest(std::string_view uid);

// The fields of a stored name; nullopt when `name` is not one of ours.
struct StoredName {
    std::string uidDigest;
    std::uint64_t size = 0;
    std::string sha256; // 64 lower-case hex digits
    std::string flags;  // after ":2," (cur/ only), e.g. "S"
    bool inCur = false;
};
std::optional<StoredName> ParseStoredName(std::string_view name, bool inCur);

struct StoredMessage {
    std::string uidDigest;
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::string sha256;
    std::string flags;
    bool inTrash = false;
};

class MailStore {
public:
    // Opens (making it if missing) the account's Maildir under `root`, takes
    // its lock (one receive at a time per account), sweeps what a killed
    // delivery left in tmp/ and reads the names. Check Ok(); Error() says why not.
    static MailStore Open(const std::filesystem::path& root, const Account& account);
    // Opens the account's Maildir only to list and read it: no lock, nothing
    // made or swept, so it works while a receive holds the store. A store
    // not made yet lists nothing; delivering and the trash refuse.
    static MailStore OpenForReading(const std::filesystem::path& root, const Account& account);
    MailStore(MailStore&&) noexcept = default;
    MailStore& operator=(MailStore&&) noexcept = default;
    ~MailStore();

    bool Ok() const { return ok_; }
    // Not Ok() only because another holds the store's lock (a receive).
    bool Busy() const { return busy_; }
    const std::string& Error() const { return error_; }
    const std::filesystem::path& Path() const { return path_; }

    // Whether a message with unique id `uid` was received: stored (in the
    // inbox or the trash) or removed from the trash by EmptyTrash.
    bool Contains(std::string_view uid) const;

    // Stores `bytes` as received under `uid`; the path in new/, or nullopt
    // with Error() set. Durable when it returns.
    std::optional<std::filesystem::path> Deliver(std::string_view uid, std::string_view bytes);
    // The folder a streamed delivery writes its file in (tmp/), for a spool.
    const base::Folder& Staging() const { return tmp_; }
    // Stores `file` (written, in Staging()) under `uid`: hashed, renamed into
    // new/. The file is gone from tmp/ either way.
    std::optional<std::filesystem::path> DeliverFile(std::string_view uid, base::PrivateFile& file);
    // The same for a batch: the file is hashed and named, and stays in tmp/
    // until SyncDeliveries fsyncs every file so delivered, renames each into
    // new/ (the path given here) and syncs the folders once. Until it returns
    // true none is received: a crash leaves them in tmp/ (swept, received
    // again), and a store closed before drops them.
    std::optional<std::filesystem::path> DeliverFileUnsynced(std::string_view uid, base::PrivateFile& file);
    // False with Error() set when a file could not be put in place (the ones
    // after it are dropped).
    bool SyncDeliveries();

    // Every stored message, inbox (new/, cur/) then trash, by name. What is
    // not a sound message of ours goes to `note` (may be empty) and is left out.
    using Note = std::function<void(const std::string&)>;
    std::vector<StoredMessage> List(const Note& note = {}) const;
    // The message's bytes, checked against its size and SHA-256; nullopt with
    // Error() set when it is gone or differs.
    std::optional<std::string> Read(const StoredMessage& message);
    // The file is there, of its recorded size, with its recorded SHA-256.
    bool Verify(const StoredMessage& message) const;
    // The stored message with `uid` in the inbox or the trash, if sound.
    std::optional<StoredMessage> Find(std::string_view uid) const;

    // Moves the message into the trash (the Maildir subfolder ".Trash", cur/).
    bool MoveToTrash(const StoredMessage& message);
    // Removes every message in the trash; their ids are remembered as
    // received first (the file ".gone"), so they are not received again.
    bool EmptyTrash();

    // Writes `messages` into one mboxrd file at `path` (From_ lines, LF line
    // ends, ">From " quoting), through a temporary beside it and a rename.
    // False with Error() set; an existing file is then untouched.
    bool ExportMboxrd(const std::vector<StoredMessage>& messages, const std::filesystem::path& path);

private:
    MailStore() = default;
    bool Prepare(const std::filesystem::path& root, const Account& account);
    void ReadGone();
    std::string UniqueName(std::uint64_t size, std::string_view sha, std::string_view uidDigest);
    void Scan(const std::filesystem::path& folder, bool inCur, bool inTrash, const Note& note,
              std::vector<StoredMessage>& out) const;
    bool Fail(std::string error);

    bool ok_ = false;
    std::string error_;
    std::filesystem::path path_;
    base::Folder root_; // the account's folder, flocked while open
    base::Folder tmp_;
    base::Folder new_;
    std::unordered_set<std::string> received_; // uid digests, from the names and .gone
    std::uint64_t deliveries_ = 0;
    bool readOnly_ = false;
    bool busy_ = false;
    std::string host_; // the escaped host name in each stored name
    struct Staged {
        base::PrivateFile file;
        std::string name;   // in new/
        std::string digest;
    };
    std::vector<Staged> staged_; // delivered, not yet in new/
};

} // namespace mail
