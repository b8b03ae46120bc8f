#include "mail/save.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace mail {
namespace {

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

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

} // namespace

std::optional<std::string> SaveLinesToFile(const base::TextLines& lines, const std::string& path)
{
    const std::string folder = FolderOf(path);
    std::string temp = folder + "/.eml-save-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return "Unable to create file \"" + path + "\"";
    ApplyUmaskedMode(fd);
    const bool written = WriteLines(fd, lines) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return std::string("Stream write error");
    }
    SyncFolder(folder);
    return std::nullopt;
}

} // namespace mail
