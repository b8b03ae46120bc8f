#pragma once
// The header caches of the accounts used in this run of the program: loaded
// from disk the first time an account is listed, kept in memory after that.

#include <filesystem>
#include <map>
#include <string>

#include "mail/header_cache.h"
#include "mail/run.h"

namespace mail {

class CacheStore {
public:
    // Caches live in `folder` (DefaultCacheFolder() for the program).
    explicit CacheStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The account's cache, read from disk on first use.
    HeaderCache& For(const Account& account);
    // Writes the account's cache; false when it could not be written.
    bool Save(const Account& account);

private:
    static CacheAccount KeyOf(const Account& account);

    std::filesystem::path folder_;
    std::map<std::string, HeaderCache> caches_; // by the account's file name
};

} // namespace mail
