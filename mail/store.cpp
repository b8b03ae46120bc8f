/*
 * Keeps one account's received messages as a Maildir tree whose file names carry the receive time,
 * a digest of the unique id, the size and the SHA-256, so listing needs no index. Open() locks the
 * folder for one writer and fills received_ from the ".gone" record and the stored names;
 * OpenForReading() does neither. A delivery is a file that DeliverFileUnsynced() hashes, names and
 * stages, and SyncDeliveries() then moves the batch into new/. Messages leave through
 * MoveToTrash() and EmptyTrash(), which records their ids before deleting.
 */
#include "mail/store.h"

#include <cstdio>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "base/fd_io.h"
#include "mail/login.h"

namespace mail {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTmpPrefix = ".deliver-";
constexpr std::string_view kGoneFile = ".gone";
constexpr std::string_view kTrash = ".Trash";
// The first 128 bits of a SHA-256. ParseStoredName() demands this exact length, so a change would
// make it refuse the names already stored.
constexpr std::size_t kUidDigestHex = 32;
constexpr std::size_t kShaHex = 64;
constexpr std::size_t kSlugBytes = 48;
constexpr std::size_t kReadChunk = 1 << 20;
// The ".gone" record is ours and small; anything larger is not read whole.
constexpr off_t kMaxGoneBytes = off_t{64} << 20;

std::string Hex(const unsigned char* bytes, std::size_t n)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// SHA-256 fed piece by piece.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        // ok_ latches the first failure: Update() then skips OpenSSL, also when there is no
        // context, and Final() gives an empty string. Final() ends the digest, so call it once.
        ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    }
    void Update(std::string_view bytes) { ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1; }
    // 64 hex digits, or empty when OpenSSL failed.
    std::string Final()
    {
        std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
        unsigned length = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md.data(), &length) != 1)
            return {};
        return Hex(md.data(), length);
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
    bool ok_ = false;
};

std::string ShaOf(std::string_view bytes)
{
    Sha256 sha;
    sha.Update(bytes);
    return sha.Final();
}

bool IsLowerHex(std::string_view text, std::size_t length)
{
    // Upper-case digits are refused so that a digest has one spelling and can be compared as text.
    return text.size() == length
        && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::uint64_t> Decimal(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one plain number: "0" and "1234" pass; "", "007", "12a" and values
    // beyond 64 bits do not.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    return value;
}

// Reads the whole file at `fd` through `take`, piece by piece; the bytes read.
std::optional<std::uint64_t> ReadThrough(int fd, const std::function<void(std::string_view)>& take)
{
    std::string buffer(kReadChunk, '\0');
    std::uint64_t total = 0;
    for (off_t at = 0;;) {
        // pread with its own offset starts at byte 0 wherever the descriptor stands, which matters
        // for a file just written through the same descriptor. When a read fails, `take` may
        // already have had some pieces.
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return total;
        take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        at += n;
        total += static_cast<std::uint64_t>(n);
    }
}

// The host part of a unique name, with "/", ":" and "," escaped as maildir(5) asks.
std::string EscapedHost()
{
    char host[256] = {};
    // One byte less than the array, which starts zeroed, so a truncated name is still terminated.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::strcpy(host, "localhost");
    std::string out;
    for (const char* p = host; *p != '\0'; ++p) {
        if (*p == '/')
            out += "\\057";
        else if (*p == ':')
            out += "\\072";
        else if (*p == ',')
            out += "\\054";
        else if (static_cast<unsigned char>(*p) > 0x20 && *p != 0x7f)
            out += *p;
    }
    return out;
}

int OpenRead(const fs::path& path)
{
    // O_NOFOLLOW refuses a symbolic link as the last part of the path; O_NONBLOCK keeps the open
    // from hanging on a FIFO, which the callers then turn away with S_ISREG.
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

// The names in `folder`, sorted; empty when it cannot be read.
std::vector<std::string> NamesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return names;
    // Skipping names with a leading dot drops "." and ".." along with hidden files.
    while (const dirent* entry = ::readdir(dir.get()))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    std::sort(names.begin(), names.end());
    return names;
}


// One message as an mboxrd entry: its From_ line, its lines with LF ends and
// every line that reads ">*From " given one more ">".
void AppendMboxrd(std::string& out, std::string_view bytes, std::time_t when)
{
    char date[64] = "Thu Jan  1 00:00:00 1970";
    std::tm tm {};
    if (::gmtime_r(&when, &tm) != nullptr)
        std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &tm);
    out.append("From MAILER-DAEMON ").append(date).append("\n");
    // A last line without LF still gets one, and a final LF starts no extra empty line.
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        std::string_view line = bytes.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? bytes.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // ">From x" has its first other character at 1, where "From " begins, so it becomes
        // ">>From x"; a line of ">" alone is left as it is.
        const std::size_t quotes = line.find_first_not_of('>');
        if (quotes != std::string_view::npos && line.substr(quotes, 5) == "From ")
            out += '>';
        out.append(line).append("\n");
    }
    // The blank line that separates this entry from the next From_ line.
    out += '\n';
}

// The receive time a stored name begins with.
std::time_t ReceivedAt(const fs::path& path)
{
    const std::string name = path.filename().string();
    // A name without a leading number gives 0, which puts 1970 in the From_ line.
    return static_cast<std::time_t>(Decimal(name.substr(0, name.find('.'))).value_or(0));
}

} // namespace

std::string StoreFolderName(const Account& account)
{
    const std::string key = AccountKeyText(account);
    std::string slug;
    for (const char c : key) {
        if (slug.size() == kSlugBytes)
            break;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '-' || c == '_' || c == '@';
        slug += plain ? c : '_';
    }
    // A slug of dots alone would name the folder itself or its parent.
    if (!slug.empty() && slug[0] == '.')
        slug[0] = '_';
    // The slug is for people to read and can clash: "a/b" and "a:b" both become "a_b". The 16
    // digits taken from the full key keep such accounts apart. Changing either part would leave
    // existing folders unfound.
    return slug + "-" + ShaOf(key).substr(0, 16);
}

// A unique id may hold characters such as "/" that a file name cannot; the digest is plain hex of
// a fixed length.
std::string UidDigest(std::string_view uid) { return ShaOf(uid).substr(0, kUidDigestHex); }

// Reads back what UniqueName() wrote. In cur/ a tail such as ":2,S" is required and gives the
// flags "S"; in new/ the same tail would stay on the hash, whose length check then refuses the
// name. A name that fails any check gives nullopt, which Scan() takes as a foreign file.
std::optional<StoredName> ParseStoredName(std::string_view name, bool inCur)
{
    StoredName parsed;
    parsed.inCur = inCur;
    if (inCur) {
        const auto info = name.rfind(":2,");
        if (info == std::string_view::npos)
            return std::nullopt;
        parsed.flags = std::string(name.substr(info + 3));
        name = name.substr(0, info);
    }
    const auto u = name.rfind(",U=");
    if (u == std::string_view::npos || u == 0)
        return std::nullopt;
    // From here on offsets count from behind ",U=": with 32 digits and ",S=1234,H=", s is 32 and h
    // is 39, so the size takes 39 - 32 - 3 = 4 characters.
    std::string_view rest = name.substr(u + 3);
    const auto s = rest.find(",S=");
    const auto h = rest.find(",H=");
    if (s == std::string_view::npos || h == std::string_view::npos || h < s)
        return std::nullopt;
    const std::optional<std::uint64_t> size = Decimal(rest.substr(s + 3, h - s - 3));
    parsed.uidDigest = std::string(rest.substr(0, s));
    parsed.sha256 = std::string(rest.substr(h + 3));
    if (!size || !IsLowerHex(parsed.uidDigest, kUidDigestHex) || !IsLowerHex(parsed.sha256, kShaHex))
        return std::nullopt;
    parsed.size = *size;
    return parsed;
}

MailStore::~MailStore() = default;

MailStore MailStore::Open(const fs::path& root, const Account& account)
{
    MailStore store;
    store.ok_ = store.Prepare(root, account);
    return store;
}

// Creates nothing and takes no lock, so a delivery may be running meanwhile. received_ is not
// filled: Contains() knows no messages here, while List() and Find() read the folders.
MailStore MailStore::OpenForReading(const fs::path& root, const Account& account)
{
    MailStore store;
    store.path_ = root / StoreFolderName(account);
    store.readOnly_ = true;
    struct stat st {};
    // A folder that does not exist yet counts as an empty store; a symbolic link in its place is
    // refused, since lstat does not follow it.
    store.ok_ = ::lstat(store.path_.c_str(), &st) != 0 ? errno == ENOENT : S_ISDIR(st.st_mode);
    if (!store.ok_)
        store.error_ = "受信箱のフォルダを開けません: " + store.path_.string();
    return store;
}

// Gives false so that a bool method can report and leave in one statement.
bool MailStore::Fail(std::string error)
{
    error_ = std::move(error);
    return false;
}

bool MailStore::Prepare(const fs::path& root, const Account& account)
{
    path_ = root / StoreFolderName(account);
    root_ = base::Folder::OpenPrivate(path_);
    if (!root_.ok())
        return Fail("受信箱のフォルダを作れません: " + path_.string() + " (" + std::strerror(errno) + ")");
    // Taken without waiting, and held while root_ keeps its descriptor open. It has to come before
    // the sweep and the listing below, which count on no other writer being at work.
    if (::flock(root_.fd(), LOCK_EX | LOCK_NB) != 0) {
        busy_ = errno == EWOULDBLOCK;
        return Fail("この受信箱には別の受信が書き込み中です: " + path_.string());
    }
    for (const char* sub : {"tmp", "new", "cur", ".Trash", ".Trash/tmp", ".Trash/new", ".Trash/cur"})
        if (!base::Folder::OpenPrivate(path_ / sub).ok())
            return Fail("受信箱のフォルダを作れません: " + (path_ / sub).string());
    // Held open for the deliveries, which create in tmp_, move into new_ and sync both.
    tmp_ = base::Folder::OpenPrivate(path_ / "tmp");
    new_ = base::Folder::OpenPrivate(path_ / "new");
    if (!tmp_.ok() || !new_.ok())
        return Fail("受信箱のフォルダを開けません: " + path_.string());
    host_ = EscapedHost(); // once: a name per message needs no system call for it
    // What a killed delivery left: its flock is free now.
    base::SweepStaleFiles(tmp_, {kTmpPrefix, ".retr-spool-"});
    // received_ joins the ids recorded as deleted with those still stored, the trash included, so
    // that neither kind is taken for new.
    ReadGone();
    for (const StoredMessage& message : List())
        received_.insert(message.uidDigest);
    return true;
}

// The ids of messages removed from the trash: one digest a line. A damaged
// line is not a digest and is ignored.
void MailStore::ReadGone()
{
    const base::UniqueFd fd(OpenRead(path_ / std::string(kGoneFile)));
    struct stat st {};
    // A missing record, as before the first EmptyTrash(), adds nothing and is no error.
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxGoneBytes)
        return;
    std::string text;
    (void)ReadThrough(fd.get(), [&text](std::string_view bytes) { text.append(bytes); });
    for (std::size_t at = 0; at < text.size();) {
        // Without a final LF, find gives npos and the last line ends where the text does.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (const std::string_view line(text.data() + at, end - at); IsLowerHex(line, kUidDigestHex))
            received_.emplace(line);
        at = end + 1;
    }
}

// Also true for a message that is staged but not yet moved by SyncDeliveries().
bool MailStore::Contains(std::string_view uid) const { return received_.contains(UidDigest(uid)); }

std::string MailStore::UniqueName(std::uint64_t size, std::string_view sha, std::string_view uidDigest)
{
    // One clock reading gives both parts; two readings could fall on either side of a second and
    // put names out of order.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(now - secs);
    // Six digits of microseconds: names of one second then sort in delivery
    // order, as the list and the export read them.
    char micro[8];
    // 1234 microseconds become "001234"; unpadded, they would sort after 100000.
    std::snprintf(micro, sizeof micro, "%06lld", static_cast<long long>(usec.count()));
    // The process id and the counter keep names apart when the clock gives the same microsecond
    // twice. ParseStoredName() relies on the order U, S, H.
    return std::to_string(secs.count()) + ".M" + micro + "P" + std::to_string(::getpid()) + "Q"
        + std::to_string(++deliveries_) + "." + host_ + ",U=" + std::string(uidDigest)
        + ",S=" + std::to_string(size) + ",H=" + std::string(sha);
}

std::optional<fs::path> MailStore::Deliver(std::string_view uid, std::string_view bytes)
{
    if (readOnly_) {
        Fail("受信箱は読むためだけに開かれています");
        return std::nullopt;
    }
    base::PrivateFile file = base::PrivateFile::Create(tmp_, kTmpPrefix);
    if (!file.ok() || !base::WriteAll(file.fd(), bytes)) {
        // file.error() tells why the file could not be made, errno why the write failed.
        Fail("受信箱に書き込めません: " + path_.string() + " (" + std::strerror(file.ok() ? errno : file.error()) + ")");
        return std::nullopt;
    }
    return DeliverFile(uid, file);
}

std::optional<fs::path> MailStore::DeliverFile(std::string_view uid, base::PrivateFile& file)
{
    std::optional<fs::path> path = DeliverFileUnsynced(uid, file);
    // This commits whatever was staged earlier as well, so a failure anywhere in that batch gives
    // nullopt here.
    if (path && !SyncDeliveries())
        return std::nullopt;
    return path;
}

// Ends a run of DeliverFileUnsynced() calls: one fsync of new/ covers the names of the whole
// batch, where DeliverFile() pays for one per message.
bool MailStore::SyncDeliveries()
{
    if (readOnly_ || !new_.ok())
        return false;
    // staged_ is emptied before the first move, so a failed batch is not tried again by the next
    // call.
    std::vector<Staged> batch = std::exchange(staged_, {});
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // If the third of five fails, the first two are already in new/ and stay known; the ids of
        // the other three leave received_, so that Contains() no longer reports them as received.
        if (const int error = batch[i].file.Commit(new_, batch[i].name, base::ModeRule::kPrivate, false); error != 0) {
            for (std::size_t j = i; j < batch.size(); ++j)
                received_.erase(batch[j].digest);
            return Fail("受信箱に書き込めません: " + path_.string() + " (" + std::strerror(error) + ")");
        }
    }
    if (::fsync(new_.fd()) != 0)
        return Fail("受信箱に書き込めません: " + path_.string() + " (" + std::strerror(errno) + ")");
    (void)::fsync(tmp_.fd()); // the names left it; a name left behind is swept
    return true;
}

// Takes `file` over: staged on success, dropped on failure. The returned path is where the message
// will be once SyncDeliveries() has run; until then nothing is there and List() does not show it.
std::optional<fs::path> MailStore::DeliverFileUnsynced(std::string_view uid, base::PrivateFile& file)
{
    if (readOnly_) {
        file.Drop();
        Fail("受信箱は読むためだけに開かれています");
        return std::nullopt;
    }
    Sha256 sha;
    // Size and hash come from reading the file back, so the name describes what the file holds and
    // not what was meant to be written.
    const std::optional<std::uint64_t> size
        = file.ok() ? ReadThrough(file.fd(), [&sha](std::string_view bytes) { sha.Update(bytes); }) : std::nullopt;
    const std::string hex = sha.Final();
    if (!size || hex.empty()) {
        file.Drop();
        Fail("受信したメッセージを読み返せません: " + path_.string());
        return std::nullopt;
    }
    const std::string digest = UidDigest(uid);
    const std::string name = UniqueName(*size, hex, digest);
    // Marked at staging, so a second message with the same id in this batch is seen as received;
    // SyncDeliveries() undoes it if the move fails.
    received_.insert(digest);
    staged_.push_back({std::move(file), name, digest});
    return path_ / "new" / name;
}

// Checks names, types and sizes without opening a message; damage that keeps the size is left to
// Read() and Verify(). An unfit entry goes to `note`, if one is given, and is skipped, so one bad
// file does not spoil the list.
void MailStore::Scan(const fs::path& folder, bool inCur, bool inTrash, const Note& note,
                     std::vector<StoredMessage>& out) const
{
    for (const std::string& name : NamesIn(folder)) {
        const fs::path path = folder / name;
        const std::optional<StoredName> parsed = ParseStoredName(name, inCur);
        struct stat st {};
        const char* problem = nullptr;
        if (!parsed)
            problem = "受信箱のものではないファイルです";
        else if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            problem = "普通のファイルではありません";
        else if (static_cast<std::uint64_t>(st.st_size) != parsed->size)
            problem = "大きさが記録と違います（途中で切れています）";
        if (problem != nullptr) {
            if (note)
                note(path.string() + ": " + problem);
            continue;
        }
        out.push_back({parsed->uidDigest, path, parsed->size, parsed->sha256, parsed->flags, inTrash});
    }
}

std::vector<StoredMessage> MailStore::List(const Note& note) const
{
    std::vector<StoredMessage> out;
    if (path_.empty())
        return out;
    // The trash comes last, so that Find(), which takes the first match, prefers a live copy to a
    // trashed one with the same id.
    Scan(path_ / "new", false, false, note, out);
    Scan(path_ / "cur", true, false, note, out);
    Scan(path_ / kTrash / "new", false, true, note, out);
    Scan(path_ / kTrash / "cur", true, true, note, out);
    return out;
}

std::optional<std::string> MailStore::Read(const StoredMessage& message)
{
    const base::UniqueFd fd(OpenRead(message.path));
    struct stat st {};
    // message.size was read from a file name; comparing it with the real size first keeps the
    // reserve below within what the file holds.
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<std::uint64_t>(st.st_size) != message.size) {
        Fail(message.path.string() + ": ありません、または大きさが記録と違います");
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(message.size);
    // A read without errors can still come up short or long if the file changed after fstat, hence
    // a second size check before the hash.
    if (!ReadThrough(fd.get(), [&bytes](std::string_view piece) { bytes.append(piece); })
        || bytes.size() != message.size || ShaOf(bytes) != message.sha256) {
        Fail(message.path.string() + ": 中身が記録と違います");
        return std::nullopt;
    }
    return bytes;
}

// Makes the checks of Read() without holding the message in memory: pieces of up to 1 MiB go
// through the hash. Gives no reason for a failure and leaves error_ alone.
bool MailStore::Verify(const StoredMessage& message) const
{
    const base::UniqueFd fd(OpenRead(message.path));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<std::uint64_t>(st.st_size) != message.size)
        return false;
    Sha256 sha;
    const std::optional<std::uint64_t> size = ReadThrough(fd.get(), [&sha](std::string_view b) { sha.Update(b); });
    // After a read error `size` is empty, which equals no number, so the result is false.
    return size == message.size && sha.Final() == message.sha256;
}

std::optional<StoredMessage> MailStore::Find(std::string_view uid) const
{
    const std::string digest = UidDigest(uid);
    // The list is a temporary of this loop, so the match can be moved out of it.
    for (StoredMessage& message : List())
        if (message.uidDigest == digest)
            return std::move(message);
    return std::nullopt;
}

bool MailStore::MoveToTrash(const StoredMessage& message)
{
    if (readOnly_)
        return Fail("受信箱は読むためだけに開かれています");
    if (message.inTrash)
        return true;
    std::string name = message.path.filename().string();
    // Names in cur/ need an info part: one from new/ gets an empty ":2,", without which
    // ParseStoredName() would refuse it and the message would drop out of the list. Existing flags
    // stay.
    if (name.find(":2,") == std::string::npos)
        name += ":2,";
    const base::Folder trash = base::Folder::OpenPrivate(path_ / kTrash / "cur", false);
    const base::Folder from = base::Folder::Open(message.path.parent_path());
    if (!trash.ok() || !from.ok()
        || ::renameat(from.fd(), message.path.filename().c_str(), trash.fd(), name.c_str()) != 0)
        return Fail(message.path.string() + ": ごみ箱に移せません (" + std::strerror(errno) + ")");
    // The new name is synced before the removal of the old one. `message` still holds the old path
    // afterwards, so list again to reach the file.
    trash.Sync();
    from.Sync();
    return true;
}

bool MailStore::EmptyTrash()
{
    if (readOnly_)
        return Fail("受信箱は読むためだけに開かれています");
    std::vector<StoredMessage> trashed;
    // Files that Scan() rejects are not in the list and so stay in the trash.
    for (StoredMessage& message : List())
        if (message.inTrash)
            trashed.push_back(std::move(message));
    std::string gone;
    for (const StoredMessage& message : trashed)
        gone += message.uidDigest + "\n";
    // The ids first: a crash between the two steps leaves a message in the
    // trash that is known as received, never one received again.
    const base::UniqueFd fd(base::OpenPrivateAppend(root_, std::string(kGoneFile)));
    // After an attempt that could not delete everything, the next one appends the same ids again;
    // received_ holds them once all the same.
    if (!fd.ok() || !base::WriteAll(fd.get(), gone) || ::fsync(fd.get()) != 0)
        return Fail(path_.string() + ": ごみ箱を空にできません (" + kGoneFile.data() + ")");
    bool all = true;
    // unlink stands before `&& all` so that it still runs for the remaining messages after one has
    // failed.
    for (const StoredMessage& message : trashed)
        all = ::unlink(message.path.c_str()) == 0 && all;
    base::Folder::Open(path_ / kTrash / "cur").Sync();
    base::Folder::Open(path_ / kTrash / "new").Sync();
    return all || Fail(path_.string() + ": ごみ箱のメッセージを消せません");
}

bool MailStore::ExportMboxrd(const std::vector<StoredMessage>& messages, const fs::path& path)
{
    // A bare file name has no parent path and means the current folder. The temporary is made in
    // the target's own folder, so moving it into place stays within one file system.
    const base::Folder folder = base::Folder::Open(path.parent_path().empty() ? "." : path.parent_path(), true);
    base::PrivateFile file = base::PrivateFile::Create(folder, ".export-");
    if (!file.ok())
        return Fail("Unable to create file \"" + path.string() + "\"");
    for (const StoredMessage& message : messages) {
        // Holds one message at a time and checks its hash on the way; the first damaged one ends
        // the export before the target is touched.
        const std::optional<std::string> bytes = Read(message);
        if (!bytes)
            return false; // Error() names the message; the temporary goes
        std::string entry;
        AppendMboxrd(entry, *bytes, ReceivedAt(message.path));
        if (!base::WriteAll(file.fd(), entry))
            return Fail("Stream write error");
    }
    // The target gets its new content here, after the last entry has been written, so a write
    // error above leaves an older export as it was.
    if (file.Commit(folder, path.filename().string(), base::ModeRule::kKeepTarget) != 0)
        return Fail("Stream write error");
    return true;
}

} // namespace mail
