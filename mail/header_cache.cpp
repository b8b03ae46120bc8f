#include "mail/header_cache.h"

#include "base/fd_io.h"
#include "base/private_files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>

#include <openssl/evp.h>

namespace mail {
namespace {

// File layout, integers little-endian:
//   prologue: magic[8] version:u32 host-length:u32 host port:u16
//             user-length:u32 user, then the SHA-256 of those bytes [32]
//   records:  tag:u8 body-length:u32 body, then the SHA-256 of those bytes [32]
//     'P' put:  uid-length:u32 uid size:u64 header (the rest of the body)
//     'D' drop: uid (the whole body)
// The magic starts with a non-ASCII byte and holds CR LF and ^Z, so a file
// mangled by a text-mode copy is told apart at once.
constexpr std::string_view kMagic{"\x89QVHC\r\n\x1a", 8};
// Version 1 was one sealed block written whole on every save; such a file
// fails this check and is rebuilt.
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kDigestBytes = 32;
constexpr std::uint64_t kRecordOverhead = 1 + 4 + kDigestBytes;
constexpr std::uint64_t kPutOverhead = 4 + 8;
constexpr std::uint64_t kMaxBody = kPutOverhead + kCacheMaxUidBytes + kCacheMaxHeaderBytes;
constexpr char kPut = 'P';
constexpr char kDrop = 'D';

using Digest = std::array<unsigned char, kDigestBytes>;

// SHA-256 over pieces given one after another.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    }
    Sha256& Add(std::string_view bytes)
    {
        ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
        return *this;
    }
    std::optional<Digest> Finish()
    {
        Digest md{};
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md.data(), &length) != 1 || length != md.size())
            return std::nullopt;
        return md;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
    bool ok_ = false;
};

std::string_view View(const Digest& md) { return {reinterpret_cast<const char*>(md.data()), md.size()}; }

std::string Hex(const Digest& md)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * md.size());
    for (const unsigned char byte : md) {
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0x0F]);
    }
    return hex;
}

std::string Le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

std::string AccountRecord(const CacheAccount& account)
{
    return Le(account.host.size(), 4) + account.host + Le(account.port, 2) + Le(account.user.size(), 4)
        + account.user;
}

std::uint64_t PrologueBytes(const CacheAccount& account)
{
    return kMagic.size() + 4 + 4 + account.host.size() + 2 + 4 + account.user.size() + kDigestBytes;
}

std::string Prologue(const CacheAccount& account)
{
    std::string bytes = std::string(kMagic) + Le(kVersion, 4) + AccountRecord(account);
    const auto md = Sha256().Add(bytes).Finish();
    return md ? bytes + std::string(View(*md)) : std::string();
}

// The bytes a put record of `uid` with a header of `header` bytes takes.
std::uint64_t PutBytes(std::string_view uid, std::uint64_t header)
{
    return kRecordOverhead + kPutOverhead + uid.size() + header;
}

std::uint64_t DropBytes(std::string_view uid) { return kRecordOverhead + uid.size(); }

// Reads the file front to back; every read checks what is left first.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    bool Take(std::size_t n, std::string_view& out)
    {
        if (n > rest_.size())
            return false;
        out = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return true;
    }
    bool Number(std::size_t width, std::uint64_t& value)
    {
        std::string_view bytes;
        if (!Take(width, bytes))
            return false;
        value = 0;
        for (std::size_t i = width; i-- > 0;)
            value = (value << 8) | static_cast<unsigned char>(bytes[i]);
        return true;
    }
    // A length field at most `limit`, then that many bytes.
    bool Field(std::size_t limit, std::string_view& out)
    {
        std::uint64_t length = 0;
        return Number(4, length) && length <= limit && Take(length, out);
    }
    bool Is(std::string_view expected)
    {
        std::string_view got;
        return Take(expected.size(), got) && got == expected;
    }
    std::string_view Rest() const { return rest_; }
    std::size_t Left() const { return rest_.size(); }

private:
    std::string_view rest_;
};

// Magic, version and account, each as expected, sealed by their digest.
bool ReadPrologue(Reader& in, const CacheAccount& account)
{
    const std::string_view start = in.Rest();
    std::string_view host, user, digest;
    std::uint64_t version = 0, port = 0;
    if (!(in.Is(kMagic) && in.Number(4, version) && version == kVersion && in.Field(account.host.size(), host)
          && host == account.host && in.Number(2, port) && port == account.port
          && in.Field(account.user.size(), user) && user == account.user))
        return false;
    const auto md = Sha256().Add(start.substr(0, start.size() - in.Left())).Finish();
    return md && in.Take(kDigestBytes, digest) && digest == View(*md);
}

struct Record {
    char tag = 0;
    std::string_view body;
    bool intact = false; // its digest matches
};

// One record's frame; false when what is left cannot be one: a torn tail.
bool ReadRecord(Reader& in, Record& record)
{
    const std::string_view start = in.Rest();
    std::string_view tag, digest;
    std::uint64_t length = 0;
    if (!in.Take(1, tag) || !in.Number(4, length) || length > kMaxBody || !in.Take(length, record.body)
        || !in.Take(kDigestBytes, digest))
        return false;
    record.tag = tag[0];
    const auto md = Sha256().Add(start.substr(0, 1 + 4 + length)).Finish();
    record.intact = md && digest == View(*md);
    return true;
}

// Writes in large blocks: one write a record would cost a system call each.
class BlockWriter {
public:
    explicit BlockWriter(int fd) : fd_(fd) { block_.reserve(kBlock); }
    void Add(std::string_view bytes)
    {
        if (block_.size() + bytes.size() > kBlock)
            Flush();
        if (bytes.size() >= kBlock)
            ok_ = ok_ && base::WriteAll(fd_, bytes);
        else
            block_.append(bytes);
    }
    // A record of `tag` whose body is `parts` one after another.
    void AddRecord(char tag, std::initializer_list<std::string_view> parts)
    {
        std::uint64_t length = 0;
        for (const std::string_view part : parts)
            length += part.size();
        const std::string frame = std::string(1, tag) + Le(length, 4);
        Sha256 sha;
        sha.Add(frame);
        Add(frame);
        for (const std::string_view part : parts) {
            sha.Add(part);
            Add(part);
        }
        const auto md = sha.Finish();
        ok_ = ok_ && md.has_value();
        if (md)
            Add(View(*md));
    }
    [[nodiscard]] bool Finish()
    {
        Flush();
        return ok_;
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    void Flush()
    {
        ok_ = ok_ && base::WriteAll(fd_, block_);
        block_.clear();
    }
    int fd_;
    std::string block_;
    bool ok_ = true;
};

void AddPut(BlockWriter& out, std::string_view uid, std::uint64_t size, const std::string& header)
{
    out.AddRecord(kPut, {Le(uid.size(), 4), uid, Le(size, 8), header});
}

// Ours alone: of the expected type (never a symlink, as everything here is
// opened with O_NOFOLLOW), owned by the effective user, writable by nobody else.
bool Trusted(int fd, mode_t type, struct stat& st)
{
    return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid()
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ReadAll(int fd, char* bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// An OFD lock of `type` on the whole of `fd`, retried until `deadline`. OFD
// locks belong to the open file description: two opens conflict even within
// one process, and closing the descriptor releases the lock.
bool LockUntil(int fd, short type, Clock::time_point deadline)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return true;
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || Clock::now() >= deadline)
            return false;
        ::poll(nullptr, 0, 10);
    }
}

Clock::time_point LockDeadline() { return Clock::now() + std::chrono::milliseconds(kCacheLockWaitMs); }

// The file now named `name`, opened for writing and write-locked; no
// descriptor when there is none or it is not ours to append to (the save
// then rebuilds it); `busy` when another copy held it past the wait. A file
// renamed over the name while this one waited is locked in its turn.
struct LockedFile {
    base::UniqueFd fd;
    bool busy = false;
};

LockedFile LockCurrent(int folder, const std::string& name)
{
    const Clock::time_point deadline = LockDeadline();
    for (;;) {
        base::UniqueFd fd(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat held {}, named {};
        if (!fd.ok() || !Trusted(fd.get(), S_IFREG, held))
            return {};
        if (!LockUntil(fd.get(), F_WRLCK, deadline))
            return {base::UniqueFd(), true};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino)
            return {std::move(fd), false};
        if (Clock::now() >= deadline)
            return {base::UniqueFd(), true};
    }
}

// `size` bytes of `fd` from `offset`.
std::optional<std::string> ReadAt(int fd, std::uint64_t offset, std::uint64_t size)
{
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// The id a put record's body names; empty when it names none.
std::string_view PutUid(std::string_view body)
{
    Reader in(body);
    std::string_view uid;
    return in.Field(kCacheMaxUidBytes, uid) ? uid : std::string_view();
}

struct FileBytes {
    std::string data;
    std::uint64_t device = 0, inode = 0;
};

// The whole file, when it passes Trusted and the size bound.
// O_NONBLOCK keeps a FIFO put in the file's place from blocking the open.
std::optional<FileBytes> ReadTrustedFile(int folder, const std::string& name)
{
    base::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd.ok() || !Trusted(fd.get(), S_IFREG, st) || st.st_size < 0
        || static_cast<std::uint64_t>(st.st_size) > kCacheMaxFileBytes)
        return std::nullopt;
    // Read under a shared lock so that a save of another copy is not seen half
    // done; past the wait it is read anyway: every record checks itself.
    (void)LockUntil(fd.get(), F_RDLCK, LockDeadline());
    FileBytes file{std::string(static_cast<std::size_t>(st.st_size), '\0'), st.st_dev, st.st_ino};
    if (!ReadAll(fd.get(), file.data.data(), file.data.size()))
        return std::nullopt;
    return file;
}

} // namespace

HeaderCache::HeaderCache(std::filesystem::path folder, CacheAccount account)
    : folder_(std::move(folder)), account_(std::move(account)), whole_(PrologueBytes(account_))
{
}

std::string HeaderCache::FileName(const CacheAccount& account)
{
    const auto md = Sha256().Add(AccountRecord(account)).Finish();
    return md ? Hex(*md) + ".cache" : std::string();
}

HeaderCache HeaderCache::Load(const std::filesystem::path& folder, const CacheAccount& account)
{
    HeaderCache cache(folder, account);
    const std::string name = FileName(account);
    const base::Folder dir = base::Folder::OpenPrivate(folder, false);
    auto file = name.empty() || !dir.ok() ? std::nullopt : ReadTrustedFile(dir.fd(), name);
    if (!file || !cache.Parse(file->data))
        return HeaderCache(folder, account); // whatever Parse kept before it failed goes
    cache.device_ = file->device;
    cache.inode_ = file->inode;
    return cache;
}

// False when the file is not this account's, or holds too many entries.
bool HeaderCache::Parse(std::string_view file)
{
    Reader in(file);
    if (!ReadPrologue(in, account_))
        return false;
    fileEnd_ = file.size() - in.Left();
    Record record;
    while (ReadRecord(in, record)) {
        const std::uint64_t end = file.size() - in.Left();
        if (!record.intact)
            continue; // a damaged record is skipped; its bytes count as dead
        if (!ParseRecord(record.tag, record.body, kRecordOverhead + record.body.size()))
            return false;
        fileEnd_ = end;
    }
    return true;
}

// Applies one intact record. A record that makes no sense (an unknown tag, an
// empty id) is skipped; only one entry too many refuses the file.
bool HeaderCache::ParseRecord(char tag, std::string_view body, std::uint64_t recordBytes)
{
    if (tag == kDrop) {
        if (const auto it = entries_.find(body); it != entries_.end()) {
            whole_ -= it->second.written;
            entries_.erase(it);
        }
        return true;
    }
    Reader in(body);
    std::string_view uid;
    std::uint64_t size = 0;
    if (tag != kPut || !in.Field(kCacheMaxUidBytes, uid) || uid.empty() || !in.Number(8, size)
        || size == kUnknownSize || in.Left() > kCacheMaxHeaderBytes)
        return true;
    auto it = entries_.find(uid);
    if (it == entries_.end()) {
        if (entries_.size() >= kCacheMaxEntries)
            return false;
        it = entries_.emplace(std::string(uid), Entry{}).first;
    }
    whole_ += recordBytes - it->second.written;
    it->second = Entry{size, std::make_shared<const std::string>(in.Rest()), recordBytes, true};
    return true;
}

SharedHeader HeaderCache::Find(std::string_view uid, std::uint64_t size) const
{
    const auto it = entries_.find(uid);
    if (it == entries_.end() || size == kUnknownSize || it->second.size != size)
        return nullptr;
    return it->second.header;
}

bool HeaderCache::Put(std::string_view uid, std::uint64_t size, SharedHeader header)
{
    if (uid.empty() || uid.size() > kCacheMaxUidBytes || !header || header->size() > kCacheMaxHeaderBytes
        || size == kUnknownSize)
        return false;
    auto it = entries_.find(uid);
    const bool fresh = it == entries_.end();
    if (!fresh && it->second.size == size && (it->second.header == header || *it->second.header == *header))
        return true; // the same entry: nothing to write
    const std::uint64_t old = fresh ? 0 : PutBytes(uid, it->second.header->size());
    const std::uint64_t whole = whole_ - old + PutBytes(uid, header->size());
    if (whole > kCacheMaxFileBytes || (fresh && entries_.size() >= kCacheMaxEntries))
        return false;
    whole_ = whole;
    bool inFile = !fresh && it->second.inFile;
    if (const auto dropped = dropped_.find(uid); dropped != dropped_.end()) {
        dropped_.erase(dropped); // the new put record overrides the old one
        inFile = true;
    }
    if (fresh)
        it = entries_.emplace(std::string(uid), Entry{}).first;
    it->second = Entry{size, std::move(header), 0, inFile};
    return true;
}

void HeaderCache::Forget(EntryMap::iterator it)
{
    if (it->second.inFile) // even when its newest value was never written
        dropped_.insert(it->first);
    whole_ -= PutBytes(it->first, it->second.header->size());
    entries_.erase(it);
}

void HeaderCache::Retain(const std::vector<std::string_view>& listed)
{
    const std::unordered_set<std::string_view> keep(listed.begin(), listed.end());
    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto next = std::next(it);
        if (!keep.contains(it->first))
            Forget(it);
        it = next;
    }
}

bool HeaderCache::Changed() const
{
    if (fileEnd_ == 0 || !dropped_.empty())
        return true;
    for (const auto& [uid, entry] : entries_)
        if (entry.written == 0)
            return true;
    return false;
}

// The bytes the records of what changed take.
std::uint64_t HeaderCache::PendingBytes() const
{
    std::uint64_t bytes = 0;
    for (const auto& [uid, entry] : entries_)
        if (entry.written == 0)
            bytes += PutBytes(uid, entry.header->size());
    for (const std::string& uid : dropped_)
        bytes += DropBytes(uid);
    return bytes;
}

// Written whole when there is no file to append to, when appending would
// pass the size bound, or when dead records would outweigh the live ones
// (and kCacheCompactFloor, so that a small file is not rewritten for one
// dead record).
bool HeaderCache::NeedsRebuild(std::uint64_t pending) const
{
    const std::uint64_t end = fileEnd_ + pending;
    const std::uint64_t live = whole_ - PrologueBytes(account_);
    const std::uint64_t dead = end - PrologueBytes(account_) - live;
    return fileEnd_ == 0 || end > kCacheMaxFileBytes || (dead > live && dead > kCacheCompactFloor);
}

bool HeaderCache::Save()
{
    if (!Changed())
        return true;
    const std::string name = FileName(account_);
    if (name.empty() || whole_ > kCacheMaxFileBytes)
        return false;
    const base::Folder folder = base::Folder::OpenPrivate(folder_);
    if (!folder.ok())
        return false;
    // Another running copy may write the same file: load-compare, append and
    // rebuild all happen under its lock.
    const LockedFile locked = LockCurrent(folder.fd(), name);
    if (locked.busy)
        return false;
    if (locked.fd.ok())
        CatchUp(locked.fd.get());
    const std::uint64_t pending = PendingBytes();
    if (locked.fd.ok() && !NeedsRebuild(pending) && Append(locked.fd.get(), pending))
        return true;
    return Rebuild(folder);
}

// Takes in what another copy wrote since this one last read or wrote the
// locked file `fd`: records appended after fileEnd_ are kept (and applied),
// not cut away. A file put in place by another copy's rebuild is merged
// whole and then rebuilt. Either way this copy's own changes win.
void HeaderCache::CatchUp(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kCacheMaxFileBytes) {
        fileEnd_ = 0;
        return;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const bool same = fileEnd_ != 0 && st.st_dev == device_ && st.st_ino == inode_ && size >= fileEnd_;
    if (same && size == fileEnd_)
        return;
    const std::uint64_t from = same ? fileEnd_ : 0;
    const auto bytes = ReadAt(fd, from, size - from);
    if (same && bytes)
        MergeRecords(*bytes, from);
    if (same)
        return;
    ForgetTheFile(); // merged into memory: the save writes the file whole
    HeaderCache other(folder_, account_);
    if (bytes && other.Parse(*bytes))
        AdoptMissing(other);
}

// Takes the entries of `other` (a file Load would read) that this copy
// neither holds nor dropped, within the bounds.
void HeaderCache::AdoptMissing(const HeaderCache& other)
{
    for (const auto& [uid, entry] : other.entries_) {
        const std::uint64_t bytes = PutBytes(uid, entry.header->size());
        if (entries_.size() >= kCacheMaxEntries || whole_ + bytes > kCacheMaxFileBytes)
            return;
        if (entries_.contains(uid) || dropped_.contains(uid))
            continue;
        entries_.emplace(uid, Entry{entry.size, entry.header, 0, false});
        whole_ += bytes;
    }
}

// This copy's entries as if no file held them yet.
void HeaderCache::ForgetTheFile()
{
    for (auto& [uid, entry] : entries_) {
        entry.written = 0;
        entry.inFile = false;
    }
    fileEnd_ = 0;
}

// Applies the records of `bytes`, the file from `offset` on, that this
// copy's unwritten changes do not override; fileEnd_ := the end of the last
// intact one.
void HeaderCache::MergeRecords(std::string_view bytes, std::uint64_t offset)
{
    Reader in(bytes);
    Record record;
    while (ReadRecord(in, record)) {
        if (!record.intact)
            continue;
        const std::string_view uid = record.tag == kDrop ? record.body : PutUid(record.body);
        const auto it = entries_.find(uid);
        if (it != entries_.end() && it->second.written == 0)
            it->second.inFile = true; // this copy's newer put follows it
        else if (!uid.empty() && !dropped_.contains(uid))
            (void)ParseRecord(record.tag, record.body, kRecordOverhead + record.body.size());
        fileEnd_ = offset + bytes.size() - in.Left();
    }
}

// Appends the changed records to the file that was read or last written,
// after cutting away any torn tail. False, with the file as it was, when the
// file is another one now or refused the bytes.
bool HeaderCache::Append(int fd, std::uint64_t pending)
{
    struct stat st {};
    if (!Trusted(fd, S_IFREG, st) || st.st_dev != device_ || st.st_ino != inode_
        || static_cast<std::uint64_t>(st.st_size) < fileEnd_)
        return false;
    const auto end = static_cast<off_t>(fileEnd_);
    // A wider (still safe) mode is narrowed; whatever lies past the last good
    // record is a torn or damaged tail (no writer holds the lock now: it is
    // what a killed save left) and is cut away.
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, end) != 0 || ::lseek(fd, end, SEEK_SET) != end)
        return false;
    BlockWriter out(fd);
    for (const std::string& uid : dropped_)
        out.AddRecord(kDrop, {uid});
    for (const auto& [uid, entry] : entries_)
        if (entry.written == 0)
            AddPut(out, uid, entry.size, *entry.header);
    if (!out.Finish() || ::fsync(fd) != 0) {
        (void)!::ftruncate(fd, end); // a torn tail would be ignored; this keeps the file as it was
        return false;
    }
    MarkWritten(fileEnd_ + pending, device_, inode_);
    return true;
}

// The whole file through a temporary file renamed over the old one.
bool HeaderCache::Rebuild(const base::Folder& folder)
{
    base::PrivateFile temp = base::PrivateFile::Create(folder, kTemporaryPrefix);
    if (!temp.ok())
        return false;
    BlockWriter out(temp.fd());
    out.Add(Prologue(account_));
    for (const auto& [uid, entry] : entries_)
        AddPut(out, uid, entry.size, *entry.header);
    struct stat st {};
    if (!out.Finish() || ::fstat(temp.fd(), &st) != 0
        || temp.Commit(folder, FileName(account_), base::ModeRule::kPrivate) != 0)
        return false;
    for (auto& [uid, entry] : entries_)
        entry.written = 0;
    MarkWritten(static_cast<std::uint64_t>(st.st_size), st.st_dev, st.st_ino);
    return true;
}

// Every entry now has its record in the file, which ends at `fileEnd`.
void HeaderCache::MarkWritten(std::uint64_t fileEnd, std::uint64_t device, std::uint64_t inode)
{
    for (auto& [uid, entry] : entries_) {
        if (entry.written == 0)
            entry.written = PutBytes(uid, entry.header->size());
        entry.inFile = true;
    }
    fileEnd_ = fileEnd;
    device_ = device;
    inode_ = inode;
    dropped_.clear();
}

} // namespace mail
