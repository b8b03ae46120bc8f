#include "mail/save.h"

#include "base/fd_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "mail/spool.h"

namespace mail {
namespace {

using base::WriteAll;

// Lines go out in large blocks: one write a line would cost a system call each.
bool WriteLines(int fd, const base::TextLines& lines)
{
    constexpr std::size_t kBlock = 1 << 20;
    std::string block;
    block.reserve(kBlock + 4096);
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        block.append(lines[i]);
        block.append("\r\n", 2);
        if (block.size() >= kBlock) {
            if (!WriteAll(fd, block))
                return false;
            block.clear();
        }
    }
    return WriteAll(fd, block);
}

// Copies all of `from` (from its start) to `to`, in the kernel.
bool CopyFile(int from, int to)
{
    if (::lseek(from, 0, SEEK_SET) != 0)
        return false;
    for (;;) {
        const ssize_t n = ::sendfile(to, from, nullptr, 1 << 30);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
    }
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file gets the permissions an ordinary create would give it.
void ApplyUmaskedMode(int fd)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
}

void SyncFolder(const std::string& folder)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

std::string CannotCreate(const std::string& path) { return "Unable to create file \"" + path + "\""; }

// A temporary file beside the target, for the atomic rename at the end.
struct TempFile {
    std::string path;
    int fd = -1;
};

TempFile MakeTemp(const std::string& target)
{
    TempFile t{FolderOf(target) + "/.eml-save-XXXXXX"};
    t.fd = ::mkostemp(t.path.data(), O_CLOEXEC);
    return t;
}

// Gives `fd` (the temporary's contents) its mode, flushes it and renames the
// temporary over `target`. Closes `fd`; removes the temporary on failure.
std::optional<std::string> Commit(int fd, const std::string& temp, const std::string& target)
{
    ApplyUmaskedMode(fd);
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return std::string("Stream write error");
    }
    SyncFolder(FolderOf(target));
    return std::nullopt;
}

} // namespace

std::optional<std::string> SaveLinesToFile(const base::TextLines& lines, const std::string& path)
{
    const TempFile temp = MakeTemp(path);
    if (temp.fd < 0)
        return CannotCreate(path);
    if (!WriteLines(temp.fd, lines)) {
        ::close(temp.fd);
        ::unlink(temp.path.c_str());
        return std::string("Stream write error");
    }
    return Commit(temp.fd, temp.path, path);
}

std::optional<std::string> SaveBytesToFile(std::string_view bytes, const std::string& path)
{
    const TempFile temp = MakeTemp(path);
    if (temp.fd < 0)
        return CannotCreate(path);
    if (!WriteAll(temp.fd, bytes)) {
        ::close(temp.fd);
        ::unlink(temp.path.c_str());
        return std::string("Stream write error");
    }
    return Commit(temp.fd, temp.path, path);
}

std::optional<std::string> SaveSpoolToFile(MessageSpool& spool, const std::string& path)
{
    const TempFile temp = MakeTemp(path);
    if (temp.fd < 0)
        return CannotCreate(path);
    // On the same file system the spooled file itself moves into place;
    // elsewhere its bytes are copied.
    if (::rename(spool.Path().c_str(), temp.path.c_str()) == 0) {
        ::close(temp.fd);
        return Commit(::dup(spool.Fd()), temp.path, path);
    }
    if (!CopyFile(spool.Fd(), temp.fd)) {
        ::close(temp.fd);
        ::unlink(temp.path.c_str());
        return std::string("Stream write error");
    }
    return Commit(temp.fd, temp.path, path);
}

} // namespace mail
