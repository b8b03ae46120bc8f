/*
 * Builds the folder paths anew from the environment at each call, passing over variables that are
 * not absolute paths, and creates no folder.
 */
#include "mail/xdg_folders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace mail {
namespace {

std::filesystem::path HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit: the buffer doubles from 16 KiB up to a last try at 1
    // MiB, after which found is null.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    // pw_dir points into buffer, so the returned path must copy it before buffer is freed.
    return found->pw_dir;
}

} // namespace

std::filesystem::path DefaultCacheFolder()
{
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        return std::filesystem::path(xdg) / "quorvane";
    const std::filesystem::path home = HomeFolder();
    // An empty home stays empty, as appending to it would give a relative path.
    return home.empty() ? home : home / ".cache" / "quorvane";
}

std::filesystem::path DefaultStoreRoot()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return std::filesystem::path(data) / "quorvane";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr && home[0] == '/' ? home : "/") / ".local" / "share" / "quorvane";
}

} // namespace mail
