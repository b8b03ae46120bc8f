#pragma once
// The program's own files (header caches, spool files, save temporaries, the
// trace) made one way: through an opened folder's descriptor, never by a path
// looked up twice; created with O_EXCL | O_NOFOLLOW under a random name and
// held under an flock while in use, so that a start-up sweep can tell a
// leftover of a killed run from a file a running copy still writes; put in
// place by one rename after an fsync, then the folder is fsynced.
// No umask is ever changed: the mask is read, once, from /proc/self/status.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// A file descriptor closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int Release();
    void Reset();
    // Closes now; false when close reported an error (a late write error shows here).
    [[nodiscard]] bool Close();

private:
    int fd_ = -1;
};

// The process's file creation mask, as it was the first time it was asked.
// ReadCreationMask reads it again (the program calls it at start, before any
// thread exists; tests call it after changing the mask). Never changes it.
mode_t CreationMask();
mode_t ReadCreationMask();

// An opened folder, with the path it was opened by (for messages only).
class Folder {
public:
    // `path` opened as a folder; its last part must be no symbolic link
    // unless `follow` (a folder the user chose may be reached by a link).
    // Not ok() when it is missing or no folder; errno then tells why.
    static Folder Open(const std::filesystem::path& path, bool follow = false);
    // `path` (and missing parents) made 0700 if missing and `make`, then
    // opened; ok() only when it is a folder of this user that nobody else may
    // write into and no symbolic link: fit for private files.
    static Folder OpenPrivate(const std::filesystem::path& path, bool make = true);

    bool ok() const { return fd_.ok(); }
    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    // Flushes the folder's entries (a new or renamed name) to disk.
    void Sync() const;

private:
    UniqueFd fd_;
    std::filesystem::path path_;
};

// How a replaced file's mode is chosen.
enum class ModeRule {
    kPrivate,      // always 0600
    kKeepTarget,   // the target's own mode when it exists, else 0666 & ~CreationMask()
};

// A file of this program being written: a fresh name "<prefix><random>" in
// its folder, mode 0600, held under an exclusive flock until it goes.
// Removed when it goes unless Commit put it in place.
class PrivateFile {
public:
    // Not ok() when no file could be made (errno() tells why).
    static PrivateFile Create(const Folder& folder, std::string_view prefix);
    PrivateFile() = default;
    PrivateFile(PrivateFile&&) noexcept = default;
    PrivateFile& operator=(PrivateFile&&) noexcept;
    ~PrivateFile() { Drop(); }

    bool ok() const { return fd_.ok(); }
    int fd() const { return fd_.get(); }
    int error() const { return error_; }
    const std::string& name() const { return name_; }
    std::filesystem::path path() const { return folderPath_ / name_; }

    // Gives the file its mode by `rule`, fsyncs it and renames it over
    // `target` in `to` (a folder on the same file system), then fsyncs the
    // folders. 0 when it is in place, else the errno of the step that failed:
    // EXDEV when `to` is on another file system. On failure the target is
    // untouched and the file is still this object's (still removed when it goes).
    // `syncFolders` false leaves the two folder fsyncs to the caller (one
    // for a batch of files): the name is then not durable until they are done.
    [[nodiscard]] int Commit(const Folder& to, const std::string& target, ModeRule rule, bool syncFolders = true);
    // Removes the file now and closes it.
    void Drop();

private:
    UniqueFd fd_;
    UniqueFd folder_; // a copy of the creating folder's descriptor
    std::filesystem::path folderPath_;
    std::string name_;
    int error_ = 0;
};

// Opens `name` in `folder` for appending, creating it 0600 if missing; never
// through a symbolic link, never blocking on a FIFO. Refused with -EPERM
// unless it is a regular file of this user, which is then narrowed to 0600.
// Gives the descriptor (the caller's to close), or -errno.
[[nodiscard]] int OpenPrivateAppend(const Folder& folder, const std::string& name);

// Deletes from `folder` this user's regular files whose names start with one
// of `prefixes` and that no running process holds (their flock is free):
// what a killed or crashed run left behind. Gives how many went.
std::size_t SweepStaleFiles(const Folder& folder, std::initializer_list<std::string_view> prefixes);

// For a folder that also holds other files (one the user chose): deletes
// only names exactly as PrivateFile::Create makes them with `prefix`, that
// are regular files of this user (a symbolic link is never followed), last
// changed at least `minAge` ago and held by no running process (their flock
// is free). Nothing else is touched. Gives how many went.
std::size_t SweepStaleTemporaries(const Folder& folder, std::string_view prefix, std::chrono::seconds minAge);

} // namespace base
