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
#include <vector>

namespace mail {

// Which mailbox a cache belongs to.
struct CacheAccount {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
};

// Bounds on what a cache holds; a file that breaks any of them is ignored whole.
inline constexpr std::size_t kCacheMaxUidBytes = 1024;           // real ids are at most 70
inline constexpr std::size_t kCacheMaxHeaderBytes = 16u << 20;   // one header
inline constexpr std::size_t kCacheMaxEntries = 1'000'000;
inline constexpr std::uint64_t kCacheMaxFileBytes = 512u << 20;  // the whole file

class HeaderCache {
public:
    // The account's cache read from `folder` (one file per account). A missing,
    // unreadable, corrupt, truncated, other-version, oversized, symlinked or
    // not-owned-by-this-user file (or folder) gives an empty cache, which Save
    // rebuilds. Never fails otherwise.
    static HeaderCache Load(const std::filesystem::path& folder, const CacheAccount& account);

    // The stored answer to "TOP n 0" (status line first, "." line last, CR LF
    // line ends: exactly the bytes the list stores) for unique id `uid`, or
    // nullopt. The bytes belong to the cache: valid until `uid` is Put again or
    // dropped, or the cache goes.
    std::optional<std::string_view> Find(std::string_view uid) const;

    // Stores (or replaces) the header for `uid`. False, and nothing kept, when
    // the entry would break a bound above: an empty id or one over
    // kCacheMaxUidBytes, a header over kCacheMaxHeaderBytes, one entry too
    // many, or a file that would grow past kCacheMaxFileBytes.
    bool Put(std::string_view uid, std::string header);

    // Drops every entry whose id is not in `listed` (the server's current ids).
    void Retain(const std::vector<std::string_view>& listed);

    std::size_t Size() const { return entries_.size(); }

    // Move-only: loaded entries point into the file's bytes the cache holds.
    HeaderCache(HeaderCache&&) = default;
    HeaderCache& operator=(HeaderCache&&) = default;

    // Writes the file atomically: a temporary file in the folder, fsync,
    // rename over the old file, fsync of the folder. The folder (and any
    // missing parent) is made 0700 if missing; the file is 0600. False, with
    // the old file untouched, when it cannot be written, including when the
    // folder is a symlink, not owned by this user or group/world-writable.
    bool Save() const;

    // The account's file name in the folder: hex SHA-256 of the account, then
    // ".cache". No server or user text ever becomes part of a path.
    static std::string FileName(const CacheAccount& account);

private:
    // A header: in the loaded file's bytes, or in `owned` when Put.
    struct Entry {
        std::string_view bytes;
        std::string owned;
    };

    HeaderCache(std::filesystem::path folder, CacheAccount account);
    bool Parse(std::string_view file);
    bool WriteTo(int fd) const;

    // Lets Find take a string_view without building a string.
    struct UidHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view uid) const { return std::hash<std::string_view>{}(uid); }
    };

    std::filesystem::path folder_;
    CacheAccount account_;
    std::unique_ptr<char[]> file_; // the loaded file, when it was good
    std::unordered_map<std::string, Entry, UidHash, std::equal_to<>> entries_;
    std::uint64_t bytes_ = 0; // the file's size with the current entries
};

// $XDG_CACHE_HOME/quorvane, or ~/.cache/quorvane when XDG_CACHE_HOME is unset,
// empty or not absolute (XDG rule); the home folder from HOME when it is an
// absolute path, else from the password database. Empty when neither gives one.
std::filesystem::path DefaultCacheFolder();

// Makes `folder` (and missing parents) with mode 0700 if it is missing; true
// when it is then a folder of the user's own that nobody else may write
// into and that is no symbolic link: fit for the program's private files.
bool MakePrivateFolder(const std::filesystem::path& folder);

} // namespace mail
