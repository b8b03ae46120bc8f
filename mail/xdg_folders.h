#pragma once
// The folders the program keeps its files in, by the XDG base directory rule.

#include <filesystem>

namespace mail {

// $XDG_CACHE_HOME/quorvane, or ~/.cache/quorvane when XDG_CACHE_HOME is unset,
// empty or not absolute (XDG rule); the home folder from HOME when it is an
// absolute path, else from the password database. Empty when neither gives one.
std::filesystem::path DefaultCacheFolder();

// Where every account's store lives: $XDG_DATA_HOME/quorvane when that is an
// absolute path, else ~/.local/share/quorvane.
std::filesystem::path DefaultStoreRoot();

} // namespace mail
