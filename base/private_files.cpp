#include "base/private_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <limits>
#include <utility>

namespace base {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

int UniqueFd::Release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::Reset()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool UniqueFd::Close()
{
    return fd_ < 0 || ::close(Release()) == 0;
}

namespace {

constexpr mode_t kUnknownMask = ~mode_t{0};
std::atomic<mode_t> gMask{kUnknownMask};

// "Umask:\t0022" in /proc/self/status; 022, the usual default, when the line
// is missing (a kernel before 4.7) so that a new file is never world-writable.
mode_t MaskFromProc()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned mask = 0;
        if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1)
            return static_cast<mode_t>(mask & 0777);
    }
    return 022;
}

// Ours alone: of the expected type, owned by the effective user, writable by nobody else.
bool Trusted(int fd, mode_t type)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid()
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// "a/b/" names the same folder as "a/b"; without the slash O_NOFOLLOW applies to "b".
std::string FolderPath(const std::filesystem::path& folder)
{
    std::filesystem::path p = folder.lexically_normal();
    if (!p.has_filename() && p.has_relative_path())
        p = p.parent_path();
    return p.string();
}

// The folder and any missing parent, each made 0700 as the XDG rule asks.
bool MakeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    const int error = errno;
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (error != ENOENT || parent.empty() || parent == path)
        return false;
    return MakeFolders(parent) && (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
}

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kSuffixBytes = 12;

std::string RandomSuffix()
{
    unsigned char bytes[kSuffixBytes] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return {};
    std::string suffix;
    for (const unsigned char b : bytes)
        suffix.push_back(kDigits[b % 36]);
    return suffix;
}

// A new 0600 file under `name`, locked. O_EXCL refuses anything already there,
// a planted symlink included. A sweep may have taken the name between the
// create and the lock: then the file has no link left and is made again.
int CreateLocked(int folder, const std::string& name)
{
    UniqueFd fd(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok())
        return -1;
    struct stat st {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            errno = EEXIST; // a sweep holds it and removes it: try another name
            return -1;
        }
        const int error = errno;
        ::unlinkat(folder, name.c_str(), 0);
        errno = error;
        return -1;
    }
    if (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0) {
        errno = EEXIST; // a sweep took it between the create and the lock
        return -1;
    }
    ::fchmod(fd.get(), 0600); // exactly 0600 whatever the mask
    return fd.Release();
}

// The mode `rule` gives a file that replaces `target` in `folder`.
mode_t ModeFor(int folder, const std::string& target, ModeRule rule)
{
    if (rule == ModeRule::kPrivate)
        return 0600;
    struct stat st {};
    if (::fstatat(folder, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 0777; // set-id bits are never carried over
    return 0666 & ~CreationMask();
}

bool HasPrefix(std::string_view name, std::initializer_list<std::string_view> prefixes)
{
    for (const std::string_view prefix : prefixes)
        if (name.starts_with(prefix))
            return true;
    return false;
}

// Exactly what PrivateFile::Create names a file with `prefix`.
bool IsTemporaryName(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kSuffixBytes)
        return false;
    return name.substr(prefix.size()).find_first_not_of(kDigits) == std::string_view::npos;
}

// Removes `name` when it is a regular file of ours, last changed at or before
// `changedBy`, whose lock is free, and still the file that was locked when it
// goes. A symbolic link is never followed (O_NOFOLLOW refuses to open it).
bool SweepOne(int folder, const char* name, time_t changedBy = std::numeric_limits<time_t>::max())
{
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat held {}, named {};
    if (!fd.ok() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()
        || held.st_mtime > changedBy || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != held.st_ino
        || named.st_dev != held.st_dev)
        return false;
    return ::unlinkat(folder, name, 0) == 0;
}

} // namespace

mode_t ReadCreationMask()
{
    const mode_t mask = MaskFromProc();
    gMask.store(mask);
    return mask;
}

mode_t CreationMask()
{
    const mode_t mask = gMask.load();
    return mask != kUnknownMask ? mask : ReadCreationMask();
}

Folder Folder::Open(const std::filesystem::path& path, bool follow)
{
    Folder folder;
    folder.path_ = path;
    const std::string name = FolderPath(path);
    errno = ENOENT;
    if (!name.empty())
        folder.fd_ = UniqueFd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    return folder;
}

Folder Folder::OpenPrivate(const std::filesystem::path& path, bool make)
{
    if (make && !MakeFolders(FolderPath(path)))
        return Folder();
    Folder folder = Open(path);
    if (folder.ok() && !Trusted(folder.fd(), S_IFDIR))
        folder.fd_.Reset();
    return folder;
}

void Folder::Sync() const
{
    // The entry is in place already; a failed folder fsync cannot undo that,
    // so it is deliberately not reported.
    if (ok())
        ::fsync(fd());
}

PrivateFile PrivateFile::Create(const Folder& folder, std::string_view prefix)
{
    PrivateFile file;
    file.error_ = EBADF;
    if (!folder.ok())
        return file;
    file.folder_ = UniqueFd(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    file.folderPath_ = folder.path();
    for (int attempt = 0; attempt < 16 && file.folder_.ok(); ++attempt) {
        file.name_ = std::string(prefix) + RandomSuffix();
        file.fd_ = UniqueFd(CreateLocked(file.folder_.get(), file.name_));
        file.error_ = file.fd_.ok() ? 0 : errno;
        if (file.fd_.ok() || file.error_ != EEXIST)
            break;
    }
    if (!file.fd_.ok())
        file.Drop();
    return file;
}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept
{
    if (this != &other) {
        Drop();
        fd_ = std::move(other.fd_);
        folder_ = std::move(other.folder_);
        folderPath_ = std::move(other.folderPath_);
        name_ = std::move(other.name_);
        error_ = other.error_;
    }
    return *this;
}

int PrivateFile::Commit(const Folder& to, const std::string& target, ModeRule rule, bool syncFolders)
{
    if (!ok() || !to.ok())
        return EBADF;
    if (::fchmod(fd(), ModeFor(to.fd(), target, rule)) != 0 || ::fsync(fd()) != 0)
        return errno;
    if (::renameat(folder_.get(), name_.c_str(), to.fd(), target.c_str()) != 0)
        return errno;
    name_.clear(); // the name is the target's now: nothing to remove
    if (syncFolders) {
        to.Sync();
        ::fsync(folder_.get()); // the name left this folder
    }
    Drop();
    return 0;
}

void PrivateFile::Drop()
{
    if (folder_.ok() && !name_.empty() && fd_.ok())
        ::unlinkat(folder_.get(), name_.c_str(), 0);
    fd_.Reset();
    folder_.Reset();
    name_.clear();
}

int OpenPrivateAppend(const Folder& folder, const std::string& name)
{
    if (!folder.ok())
        return -EBADF;
    UniqueFd fd(::openat(folder.fd(), name.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    if (!fd.ok())
        return -errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || ::fchmod(fd.get(), 0600) != 0)
        return -EPERM;
    return fd.Release();
}

namespace {

// Calls `sweep` with each name in `folder`; gives how many it removed.
// readdir reads through its own descriptor, opened from ours: the listing
// is of the checked folder even if the path now names another.
template <typename Sweep>
std::size_t SweepNames(const Folder& folder, Sweep sweep)
{
    if (!folder.ok())
        return 0;
    const int listing = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return 0;
    }
    std::size_t swept = 0;
    while (const dirent* entry = ::readdir(dir))
        if (sweep(entry->d_name))
            ++swept;
    ::closedir(dir);
    return swept;
}

} // namespace

std::size_t SweepStaleFiles(const Folder& folder, std::initializer_list<std::string_view> prefixes)
{
    return SweepNames(folder,
                      [&](const char* name) { return HasPrefix(name, prefixes) && SweepOne(folder.fd(), name); });
}

std::size_t SweepStaleTemporaries(const Folder& folder, std::string_view prefix, std::chrono::seconds minAge)
{
    const time_t changedBy = ::time(nullptr) - static_cast<time_t>(minAge.count());
    return SweepNames(folder, [&](const char* name) {
        return IsTemporaryName(name, prefix) && SweepOne(folder.fd(), name, changedBy);
    });
}

} // namespace base
