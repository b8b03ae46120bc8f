#include "mail/header_cache.h"

#include "base/fd_io.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace mail {
namespace {

// File layout, integers little-endian:
//   magic[8] version:u32
//   host-length:u32 host port:u16 user-length:u32 user
//   count:u32 { uid-length:u32 uid header-length:u32 header } * count
//   SHA-256 of everything before it [32]
// The magic starts with a non-ASCII byte and holds CR LF and ^Z, so a file
// mangled by a text-mode copy is told apart at once.
constexpr std::string_view kMagic{"\x89QVHC\r\n\x1a", 8};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kDigestBytes = 32;
constexpr std::size_t kFixedBytes = kMagic.size() + 4 + 4 + 2 + 4 + 4 + kDigestBytes;
constexpr std::size_t kEntryOverhead = 4 + 4;

using Digest = std::array<unsigned char, kDigestBytes>;

std::optional<Digest> Sha256(std::string_view bytes)
{
    Digest md{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &length, EVP_sha256(), nullptr) != 1
        || length != md.size())
        return std::nullopt;
    return md;
}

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

void AppendU16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void AppendU32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void AppendBytes(std::string& out, std::string_view bytes)
{
    AppendU32(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}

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
    bool U32(std::uint32_t& value) { return Number(4, value); }
    bool U16(std::uint16_t& value)
    {
        std::uint32_t wide = 0;
        const bool ok = Number(2, wide);
        value = static_cast<std::uint16_t>(wide);
        return ok;
    }
    // A length field at most `limit`, then that many bytes.
    bool Field(std::size_t limit, std::string_view& out)
    {
        std::uint32_t length = 0;
        return U32(length) && length <= limit && Take(length, out);
    }
    bool Is(std::string_view expected)
    {
        std::string_view got;
        return Take(expected.size(), got) && got == expected;
    }
    std::size_t Left() const { return rest_.size(); }

private:
    bool Number(std::size_t width, std::uint32_t& value)
    {
        std::string_view bytes;
        if (!Take(width, bytes))
            return false;
        value = 0;
        for (std::size_t i = width; i-- > 0;)
            value = (value << 8) | static_cast<unsigned char>(bytes[i]);
        return true;
    }
    std::string_view rest_;
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now and reports the outcome (a late write error shows here).
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Ours alone: of the expected type (never a symlink, as everything here is
// opened with O_NOFOLLOW), owned by the effective user, writable by nobody else.
bool Trusted(int fd, mode_t type, struct stat& st)
{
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

int OpenTrustedFolder(const std::filesystem::path& folder)
{
    const std::string path = FolderPath(folder);
    if (path.empty())
        return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && !Trusted(fd, S_IFDIR, st)) {
        ::close(fd);
        return -1;
    }
    return fd;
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

struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

// The whole file in one read, when it passes Trusted and the size bound.
// O_NONBLOCK keeps a FIFO put in the file's place from blocking the open.
std::optional<FileBytes> ReadTrustedFile(int folder, const std::string& name)
{
    Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd.ok() || !Trusted(fd.get(), S_IFREG, st) || st.st_size < 0
        || static_cast<std::uint64_t>(st.st_size) > kCacheMaxFileBytes)
        return std::nullopt;
    FileBytes file{std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(st.st_size)),
                   static_cast<std::size_t>(st.st_size)};
    if (!ReadAll(fd.get(), file.data.get(), file.size))
        return std::nullopt;
    return file;
}

using base::WriteAll;

// Writes in large blocks and hashes what it writes, so the file never has to
// be built whole in memory; Finish appends the digest.
class HashingWriter {
public:
    explicit HashingWriter(int fd) : fd_(fd), ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
        block_.reserve(kBlock);
    }
    void Add(std::string_view bytes)
    {
        if (block_.size() + bytes.size() > kBlock)
            Flush();
        if (bytes.size() >= kBlock)
            Emit(bytes);
        else
            block_.append(bytes);
    }
    void AddU32(std::uint32_t value)
    {
        const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                               static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
        Add(std::string_view(bytes, sizeof bytes));
    }
    bool Finish()
    {
        Flush();
        Digest md{};
        unsigned int length = 0;
        ok_ = ok_ && EVP_DigestFinal_ex(ctx_.get(), md.data(), &length) == 1 && length == md.size();
        return ok_ && WriteAll(fd_, std::string_view(reinterpret_cast<const char*>(md.data()), md.size()));
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    void Flush()
    {
        Emit(block_);
        block_.clear();
    }
    void Emit(std::string_view bytes)
    {
        ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1 && WriteAll(fd_, bytes);
    }
    int fd_;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
    std::string block_;
    bool ok_ = false;
};

// The folder and any missing parent, each made 0700 as the XDG rule asks.
bool MakeFolders(const std::filesystem::path& folder)
{
    const std::string path = FolderPath(folder);
    if (path.empty())
        return false;
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    const int error = errno;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (error != ENOENT || parent.empty() || parent == path)
        return false;
    return MakeFolders(parent) && (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
}

// A new 0600 file beside the target under a random name; O_EXCL refuses
// anything already there, including a planted symlink.
int CreateTemporary(int folder, const std::string& target, std::string& name)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        Digest random{};
        if (RAND_bytes(random.data(), 8) != 1)
            return -1;
        name = "." + target + "." + Hex(random).substr(0, 16) + ".tmp";
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            if (fd >= 0)
                ::fchmod(fd, 0600); // exactly 0600 whatever the umask
            return fd;
        }
    }
    return -1;
}

// Temporary file, `write` into it, fsync, rename over the old file, folder fsync.
bool ReplaceFile(int folder, const std::string& name, const std::function<bool(int fd)>& write)
{
    std::string temp;
    Fd fd(CreateTemporary(folder, name, temp));
    if (!fd.ok())
        return false;
    const bool written = write(fd.get()) && ::fsync(fd.get()) == 0;
    if (!fd.Close() || !written || ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        ::unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    // The new file is in place now; a failed folder fsync cannot undo that, so
    // it is deliberately not reported as a failed save.
    ::fsync(folder);
    return true;
}

std::string AccountRecord(const CacheAccount& account)
{
    std::string bytes;
    AppendBytes(bytes, account.host);
    AppendU16(bytes, account.port);
    AppendBytes(bytes, account.user);
    return bytes;
}

// The file without its digest, when the size is within bounds and the digest matches.
std::optional<std::string_view> CheckedBody(std::string_view file)
{
    if (file.size() < kFixedBytes || file.size() > kCacheMaxFileBytes)
        return std::nullopt;
    const std::string_view body = file.substr(0, file.size() - kDigestBytes);
    const auto md = Sha256(body);
    if (!md || file.substr(body.size()) != std::string_view(reinterpret_cast<const char*>(md->data()), md->size()))
        return std::nullopt;
    return body;
}

// Magic, version and account, each as expected, then an entry count within bounds.
bool ReadPrologue(Reader& in, const CacheAccount& account, std::uint32_t& count)
{
    std::string_view host, user;
    std::uint32_t version = 0;
    std::uint16_t port = 0;
    return in.Is(kMagic) && in.U32(version) && version == kVersion && in.Field(account.host.size(), host)
        && host == account.host && in.U16(port) && port == account.port && in.Field(account.user.size(), user)
        && user == account.user && in.U32(count) && count <= kCacheMaxEntries
        && count <= in.Left() / kEntryOverhead;
}

std::filesystem::path HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

} // namespace

HeaderCache::HeaderCache(std::filesystem::path folder, CacheAccount account)
    : folder_(std::move(folder)), account_(std::move(account)),
      bytes_(kFixedBytes + account_.host.size() + account_.user.size())
{
}

std::string HeaderCache::FileName(const CacheAccount& account)
{
    const auto md = Sha256(AccountRecord(account));
    return md ? Hex(*md) + ".cache" : std::string();
}

HeaderCache HeaderCache::Load(const std::filesystem::path& folder, const CacheAccount& account)
{
    HeaderCache cache(folder, account);
    const std::string name = FileName(account);
    const Fd dir(OpenTrustedFolder(folder));
    auto file = name.empty() || !dir.ok() ? std::nullopt : ReadTrustedFile(dir.get(), name);
    if (file && cache.Parse(std::string_view(file->data.get(), file->size))) {
        cache.file_ = std::move(file->data); // the entries point into it
        return cache;
    }
    return HeaderCache(folder, account); // whatever Parse kept before it failed goes
}

bool HeaderCache::Parse(std::string_view file)
{
    const auto body = CheckedBody(file);
    if (!body)
        return false;
    Reader in(*body);
    std::uint32_t count = 0;
    if (!ReadPrologue(in, account_, count))
        return false;
    entries_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string_view uid, header;
        if (!in.Field(kCacheMaxUidBytes, uid) || uid.empty() || !in.Field(kCacheMaxHeaderBytes, header)
            || !entries_.emplace(uid, Entry{header, {}}).second)
            return false;
        bytes_ += kEntryOverhead + uid.size() + header.size();
    }
    return in.Left() == 0;
}

std::optional<std::string_view> HeaderCache::Find(std::string_view uid) const
{
    const auto it = entries_.find(uid);
    if (it == entries_.end())
        return std::nullopt;
    return it->second.bytes;
}

bool HeaderCache::Put(std::string_view uid, std::string header)
{
    if (uid.empty() || uid.size() > kCacheMaxUidBytes || header.size() > kCacheMaxHeaderBytes)
        return false;
    auto it = entries_.find(uid);
    const bool fresh = it == entries_.end();
    const std::uint64_t old = fresh ? 0 : kEntryOverhead + uid.size() + it->second.bytes.size();
    const std::uint64_t bytes = bytes_ - old + kEntryOverhead + uid.size() + header.size();
    if (bytes > kCacheMaxFileBytes || (fresh && entries_.size() >= kCacheMaxEntries))
        return false;
    bytes_ = bytes;
    if (fresh)
        it = entries_.emplace(uid, Entry{}).first;
    // Nodes never move, so the view of the string kept in the node stays good.
    it->second.owned = std::move(header);
    it->second.bytes = it->second.owned;
    return true;
}

void HeaderCache::Retain(const std::vector<std::string_view>& listed)
{
    const std::unordered_set<std::string_view> keep(listed.begin(), listed.end());
    std::erase_if(entries_, [&](const auto& entry) {
        if (keep.contains(entry.first))
            return false;
        bytes_ -= kEntryOverhead + entry.first.size() + entry.second.bytes.size();
        return true;
    });
}

bool HeaderCache::WriteTo(int fd) const
{
    HashingWriter out(fd);
    out.Add(kMagic);
    out.AddU32(kVersion);
    out.Add(AccountRecord(account_));
    out.AddU32(static_cast<std::uint32_t>(entries_.size()));
    for (const auto& [uid, entry] : entries_) {
        out.AddU32(static_cast<std::uint32_t>(uid.size()));
        out.Add(uid);
        out.AddU32(static_cast<std::uint32_t>(entry.bytes.size()));
        out.Add(entry.bytes);
    }
    return out.Finish();
}

bool HeaderCache::Save() const
{
    const std::string name = FileName(account_);
    if (name.empty() || bytes_ > kCacheMaxFileBytes || !MakeFolders(folder_))
        return false;
    const Fd dir(OpenTrustedFolder(folder_));
    return dir.ok() && ReplaceFile(dir.get(), name, [this](int fd) { return WriteTo(fd); });
}

bool MakePrivateFolder(const std::filesystem::path& folder)
{
    const Fd dir(MakeFolders(folder) ? OpenTrustedFolder(folder) : -1);
    return dir.ok();
}

std::filesystem::path DefaultCacheFolder()
{
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        return std::filesystem::path(xdg) / "quorvane";
    const std::filesystem::path home = HomeFolder();
    return home.empty() ? home : home / ".cache" / "quorvane";
}

} // namespace mail
