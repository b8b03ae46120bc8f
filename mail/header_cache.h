#pragma once
// Headers fetched by "TOP n 0" kept between sessions, keyed by the message's
// unique id (RFC 1939: a unique id names the same message in every session),
// so the list update need not ask for them again. One file per account in a
// private folder; the file is treated as hostile until its checks pass.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace base {
class Folder;
}

namespace mail {

// Which mailbox a cache belongs to.
struct CacheAccount {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
};

// Bounds on what a cache holds. A record over the id or header bound is
// skipped; a file over the entry or size bound is ignored whole.
inline constexpr std::size_t kCacheMaxUidBytes = 1024;           // real ids are at most 70
inline constexpr std::size_t kCacheMaxHeaderBytes = 16u << 20;   // one header
inline constexpr std::size_t kCacheMaxEntries = 1'000'000;
inline constexpr std::uint64_t kCacheMaxFileBytes = 512u << 20;  // the whole file
// Dead records stay in the file until they outweigh the live ones and this.
inline constexpr std::uint64_t kCacheCompactFloor = 1u << 20;
// How long a save or load waits for another running copy's lock on the file.
inline constexpr int kCacheLockWaitMs = 2000;

// A header as the list and the cache both hold it: one copy, shared.
using SharedHeader = std::shared_ptr<const std::string>;

// The size of a message whose size the server did not give: matches nothing,
// so no header is ever found or kept under it.
inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

// The cache file is a log: a checked prologue naming the account, then
// records that each put or drop one entry, each with its own length and
// checksum. A save appends the records of what changed since the last one;
// the file is written whole only when it is new, unusable, or holds more dead
// records than live ones.
class HeaderCache {
public:
    // The account's cache read from `folder` (one file per account). A missing,
    // unreadable, other-version, oversized, symlinked or not-owned-by-this-user
    // file (or folder), or one whose prologue is damaged, gives an empty cache,
    // which Save rebuilds. A record that fails its checksum is skipped; a torn
    // tail is ignored (and cut away by the next Save). Never fails otherwise.
    static HeaderCache Load(const std::filesystem::path& folder, const CacheAccount& account);

    // The stored answer to "TOP n 0" (status line first, "." line last, CR LF
    // line ends: exactly the bytes the list stores) for unique id `uid`, when
    // it was stored for a message of `size` octets; else null. A server may
    // give a used id to a new message: the size tells the two apart.
    SharedHeader Find(std::string_view uid, std::uint64_t size) const;

    // Stores (or replaces) the header for `uid` and `size`. False, and
    // nothing kept, when the entry would break a bound above: an empty id or
    // one over kCacheMaxUidBytes, a null header or one over
    // kCacheMaxHeaderBytes, kUnknownSize, one entry too many, or a file that
    // would grow past kCacheMaxFileBytes.
    bool Put(std::string_view uid, std::uint64_t size, SharedHeader header);

    // Drops every entry whose id is not in `listed` (the server's current ids).
    void Retain(const std::vector<std::string_view>& listed);

    std::size_t Size() const { return entries_.size(); }
    // True when Save has something to write.
    bool Changed() const;

    // Writes what changed since the last Load or Save, and nothing when
    // nothing did: appended records, or the whole file through a temporary
    // file renamed over it when it must be rebuilt. fsynced either way. The
    // folder (and any missing parent) is made 0700 if missing; the file is
    // 0600. False, with the file as it was, when it cannot be written,
    // including when the folder is a symlink, not owned by this user or
    // group/world-writable, or when another running copy held the file's lock
    // for kCacheLockWaitMs. Under that lock (an OFD lock: it also parts two
    // opens in one process) records another copy appended since are kept and
    // taken in, never cut away; this copy's unwritten changes win over them.
    // Uses no Qt: safe on a worker thread while nothing else touches this cache.
    [[nodiscard]] bool Save();

    // The account's file name in the folder: hex SHA-256 of the account, then
    // ".cache". No server or user text ever becomes part of a path.
    static std::string FileName(const CacheAccount& account);

    // Names of the temporary files a rebuild makes in the folder, for the
    // start-up sweep.
    static constexpr std::string_view kTemporaryPrefix = ".cache-rebuild-";

private:
    struct Entry {
        std::uint64_t size = 0;
        SharedHeader header;
        std::uint64_t written = 0; // bytes of its record in the file; 0 until saved
        bool inFile = false;       // the file holds a put record for its id (maybe an older one)
    };

    // Lets Find take a string_view without building a string.
    struct UidHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view uid) const { return std::hash<std::string_view>{}(uid); }
    };
    using EntryMap = std::unordered_map<std::string, Entry, UidHash, std::equal_to<>>;
    using UidSet = std::unordered_set<std::string, UidHash, std::equal_to<>>;

    HeaderCache(std::filesystem::path folder, CacheAccount account);
    bool Parse(std::string_view file);
    bool ParseRecord(char tag, std::string_view body, std::uint64_t recordBytes);
    void Forget(EntryMap::iterator it);
    std::uint64_t PendingBytes() const;
    bool NeedsRebuild(std::uint64_t pending) const;
    void CatchUp(int fd);
    void ForgetTheFile();
    void AdoptMissing(const HeaderCache& other);
    void MergeRecords(std::string_view bytes, std::uint64_t offset);
    bool Append(int fd, std::uint64_t pending);
    bool Rebuild(const base::Folder& folder);
    void MarkWritten(std::uint64_t fileEnd, std::uint64_t device, std::uint64_t inode);

    std::filesystem::path folder_;
    CacheAccount account_;
    EntryMap entries_;
    UidSet dropped_;            // ids with a live record in the file, to be dropped
    std::uint64_t whole_ = 0;   // the file's size if it were written whole now
    std::uint64_t fileEnd_ = 0; // the end of the file's last good record; 0: no usable file
    std::uint64_t device_ = 0, inode_ = 0; // the file appended to
};

} // namespace mail
