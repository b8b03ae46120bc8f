#include "mail/save.h"

#include "base/fd_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "base/private_files.h"
#include "mail/spool.h"

namespace mail {
namespace {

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

constexpr std::string_view kTemporaryPrefix = ".eml-save-";
// A save's own temporary is locked from its creation; the age also spares one
// in the instant between its creation and its lock.
constexpr std::chrono::seconds kStaleTemporaryAge{60};

std::string CannotCreate(const std::string& path) { return "Unable to create file \"" + path + "\""; }
std::string StreamError() { return "Stream write error"; }

// The chosen file's folder, opened once (a link to it is fine: the user
// chose it), and the file's name in it.
struct Target {
    base::Folder folder;
    std::string name;
};

Target OpenTarget(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {base::Folder::Open(".", true), path};
    return {base::Folder::Open(slash == 0 ? "/" : path.substr(0, slash), true), path.substr(slash + 1)};
}

// The target's folder, after sweeping the temporaries that saves killed
// before their rename left in it.
Target TargetOf(const std::string& path)
{
    Target target = OpenTarget(path);
    base::SweepStaleTemporaries(target.folder, kTemporaryPrefix, kStaleTemporaryAge);
    return target;
}

// A temporary file beside the target, for the atomic rename at the end.
base::PrivateFile MakeTemp(const Target& target)
{
    return target.folder.ok() ? base::PrivateFile::Create(target.folder, kTemporaryPrefix) : base::PrivateFile();
}

// Puts `file` in place of the target, keeping the mode of a file it replaces
// (a new one gets 0666 less the umask). The file goes on failure.
std::optional<std::string> Commit(base::PrivateFile& file, const Target& target)
{
    if (file.Commit(target.folder, target.name, base::ModeRule::kKeepTarget) != 0)
        return StreamError();
    return std::nullopt;
}

} // namespace

std::optional<std::string> SaveBytesToFile(std::string_view bytes, const std::string& path)
{
    const Target target = TargetOf(path);
    base::PrivateFile temp = MakeTemp(target);
    if (!temp.ok())
        return CannotCreate(path);
    if (!base::WriteAll(temp.fd(), bytes))
        return StreamError();
    return Commit(temp, target);
}

std::optional<std::string> SaveSpoolToFile(MessageSpool& spool, const std::string& path)
{
    const Target target = TargetOf(path);
    // Made first even when the spool moves: it tells a folder the user
    // cannot write to from a failed write, as the messages always have.
    base::PrivateFile temp = MakeTemp(target);
    if (!temp.ok())
        return CannotCreate(path);
    // On the same file system the spooled file itself moves into place;
    // elsewhere (EXDEV), or when the move is refused otherwise, it is copied.
    if (spool.File().Commit(target.folder, target.name, base::ModeRule::kKeepTarget) == 0)
        return std::nullopt;
    if (!CopyFile(spool.Fd(), temp.fd()))
        return StreamError();
    return Commit(temp, target);
}

} // namespace mail
