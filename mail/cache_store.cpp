/*
 * Holds one HeaderCache per account in a map keyed by cache file name, so accounts that give the
 * same name share one cache.
 */
#include "mail/cache_store.h"

#include <algorithm>

#include "mail/login.h"

namespace mail {

CacheAccount CacheStore::KeyOf(const Account& account)
{
    // The keyring and the trace know the account by the same identity.
    AccountId id = AccountKey(account);
    return {std::move(id.host), id.port, std::move(id.user)};
}

HeaderCache& CacheStore::For(const Account& account)
{
    const CacheAccount key = KeyOf(account);
    const std::string name = HeaderCache::FileName(key);
    auto found = caches_.find(name);
    if (found == caches_.end())
        found = caches_.emplace(name, HeaderCache::Load(folder_, key)).first;
    // A map's references survive later insertions, so this one stays good when other accounts are
    // added.
    return found->second;
}

bool CacheStore::Save(const Account& account)
{
    const auto found = caches_.find(HeaderCache::FileName(KeyOf(account)));
    // An account never passed to For gives false, and nothing is written.
    return found != caches_.end() && found->second.Save();
}

} // namespace mail
