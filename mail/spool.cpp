/*
 * Turns a RETR answer, arriving in pieces cut anywhere, into a message file. Append() feeds
 * TakeStatus() until the status line has ended and set the byte limit, then TakeBody(), which
 * rewrites the lines into out_; Flush() empties that buffer to the file once it holds 1 MiB. The
 * parsing state lives in members, so a cut between CR and LF or after a dot changes nothing.
 * Finish() has to follow the last Append(), or the tail of the message stays in the buffer.
 */
#include "mail/spool.h"

#include "mail/header_cache.h"

#include "base/fd_io.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mail {

namespace {

constexpr std::size_t kFlushBytes = 1 << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The first CR or LF in [p, p + n), or nullptr.
const char* FindLineEnd(const char* p, std::size_t n)
{
    // The LF is looked for first so that the search for a CR can stop there: in "a\r\nb" the LF is
    // at 2, the CR at 1, and 1 wins. Without that bound, text with bare LFs would be scanned to
    // its end for each line.
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', n));
    const std::size_t before = lf != nullptr ? static_cast<std::size_t>(lf - p) : n;
    const auto* cr = static_cast<const char*>(std::memchr(p, '\r', before));
    return cr != nullptr ? cr : lf;
}

using base::WriteAll;

// The spool in `wanted` when it is a private folder, else in the fallback
// folder, where random exclusive names keep a shared folder safe enough.
// `tried` is the folder last asked.
base::PrivateFile CreateSpool(const std::filesystem::path& wanted, std::filesystem::path& tried)
{
    // Set before each attempt, so that CreateError() can name the folder that refused.
    tried = wanted;
    const base::Folder own = base::Folder::OpenPrivate(wanted);
    if (own.ok())
        return base::PrivateFile::Create(own, kSpoolPrefix);
    tried = SpoolFallbackFolder();
    return base::PrivateFile::Create(base::Folder::Open(tried, true), kSpoolPrefix);
}

} // namespace

std::uint64_t RetrLimit(std::optional<std::uint64_t> announced)
{
    constexpr std::uint64_t kNoAnnouncement = std::uint64_t{4} << 30;
    constexpr std::uint64_t kSlack = std::uint64_t{1} << 20;
    // Larger values return before the doubling, which therefore cannot overflow. An announced 1000
    // gives 2000 + 1048576 = 1050576.
    if (!announced || *announced > kNoAnnouncement)
        return kNoAnnouncement;
    return 2 * *announced + kSlack;
}

std::optional<std::uint64_t> AnnouncedSize(std::string_view statusLine)
{
    constexpr std::string_view kOk = "+OK ";
    if (statusLine.substr(0, kOk.size()) != kOk)
        return std::nullopt;
    statusLine.remove_prefix(kOk.size());
    std::uint64_t octets = 0;
    // Parsing stops at the first non-digit: "+OK 1234 octets" gives 1234, while "+OK message
    // follows" and a number beyond 64 bits give nothing.
    const auto [end, ec] = std::from_chars(statusLine.data(), statusLine.data() + statusLine.size(), octets);
    if (ec != std::errc() || end == statusLine.data())
        return std::nullopt;
    return octets;
}

std::filesystem::path SpoolFallbackFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

std::size_t SweepStaleFiles(const std::filesystem::path& folder)
{
    return base::SweepStaleFiles(base::Folder::Open(folder, true), {kSpoolPrefix, HeaderCache::kTemporaryPrefix});
}

void PreparePrivateFiles(const std::filesystem::path& cacheFolder)
{
    (void)base::ReadCreationMask();
    if (!cacheFolder.empty())
        SweepStaleFiles(cacheFolder);
    SweepStaleFiles(SpoolFallbackFolder());
}

// folder_ is declared before file_, so it already exists when CreateSpool() assigns to it;
// swapping the two members would break this.
MessageSpool::MessageSpool(const std::filesystem::path& folder) : file_(CreateSpool(folder, folder_))
{
    out_.reserve(kFlushBytes + (64 << 10));
}

MessageSpool::MessageSpool(const base::Folder& folder)
    : folder_(folder.path()), file_(base::PrivateFile::Create(folder, kSpoolPrefix))
{
    out_.reserve(kFlushBytes + (64 << 10));
}

MessageSpool::~MessageSpool() = default;

std::string MessageSpool::CreateError() const
{
    return "Unable to create file \"" + (folder_ / std::string(kSpoolPrefix.substr(0, kSpoolPrefix.size() - 1))).string()
        + "\"";
}

bool MessageSpool::Append(std::string_view bytes)
{
    received_ += bytes.size();
    if (failed_ || !file_.ok() || (limit_ != 0 && received_ > limit_))
        return false;
    // Shortens `bytes` to what follows the status line, so one piece can serve both steps.
    if (inStatus_)
        TakeStatus(bytes);
    if (!inStatus_)
        TakeBody(bytes);
    if (out_.size() >= kFlushBytes && !Flush())
        return false;
    Report();
    return true;
}

// The status line ends at the first CR or LF, as a line list splits it.
void MessageSpool::TakeStatus(std::string_view& bytes)
{
    const char* end = FindLineEnd(bytes.data(), bytes.size());
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - bytes.data()) : bytes.size();
    // Keeps at most 1024 bytes of the status line; the inner min stops the subtraction from
    // wrapping.
    status_.append(bytes.substr(0, std::min<std::size_t>(length, 1024 - std::min<std::size_t>(status_.size(), 1024))));
    if (end == nullptr) {
        bytes = {};
        return;
    }
    crPending_ = *end == '\r';
    bytes.remove_prefix(length + 1);
    inStatus_ = false;
    ++lines_;
    const std::optional<std::uint64_t> announced = AnnouncedSize(status_);
    announced_ = announced.value_or(0);
    limit_ = RetrLimit(announced);
}

// Lines without their line ends go out followed by CR LF; a leading dot is
// the transfer's stuffing and goes. A line that was a lone "." may be the
// terminator: its line end waits until more follows.
void MessageSpool::TakeBody(std::string_view bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Comes before the line-start step: the LF of a ".\r\n" cut after its CR must not count as
        // more text, or the held line end would be written.
        if (crPending_) {
            crPending_ = false;
            if (bytes[i] == '\n') {
                ++i;
                continue;
            }
        }
        if (lineStart_) {
            if (heldLineEnd_)
                out_.append("\r\n", 2);
            heldLineEnd_ = false;
            lineStart_ = false;
            // For "..a" the first dot goes and ".a" is written, which clears dotLine_; for a lone
            // "." dotLine_ stays set, even when the piece ends here.
            if (bytes[i] == '.') {
                dotLine_ = true;
                ++i;
                continue;
            }
        }
        const char* end = FindLineEnd(bytes.data() + i, n - i);
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - (bytes.data() + i)) : n - i;
        if (length != 0) {
            out_.append(bytes.data() + i, length);
            dotLine_ = false;
        }
        i += length;
        if (end == nullptr)
            break;
        crPending_ = bytes[i] == '\r';
        ++i;
        EndLine();
    }
}

void MessageSpool::EndLine()
{
    ++lines_;
    if (dotLine_)
        heldLineEnd_ = true;
    else
        out_.append("\r\n", 2);
    lineStart_ = true;
    dotLine_ = false;
}

bool MessageSpool::Flush()
{
    if (!WriteAll(file_.fd(), out_))
        failed_ = true;
    // Cleared after a failure too, since failed_ makes Append() refuse further pieces.
    out_.clear();
    return !failed_;
}

void MessageSpool::Report()
{
    if (!progress_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReport_ < kProgressInterval)
        return;
    lastReport_ = now;
    progress_(received_, announced_);
}

bool MessageSpool::Finish(bool sync)
{
    // The held line end is the terminator's: it never reaches the file.
    if (!file_.ok() || !Flush())
        return false;
    // Offset 0 with length 0 covers the file to its end. The call starts the write-back without
    // waiting; a kernel lacking it is accepted, as the caller's later fsync does the work.
    if (!sync)
        return ::sync_file_range(file_.fd(), 0, 0, SYNC_FILE_RANGE_WRITE) == 0 || errno == ENOSYS;
    return ::fsync(file_.fd()) == 0;
}

} // namespace mail
