#include "mail/cache_store.h"

#include <algorithm>

#include "base/bytes.h"

namespace mail {

CacheAccount CacheStore::KeyOf(const Account& account)
{
    // Host names are case-blind: "Mail.Example.jp" is the same mailbox.
    std::string host = account.host;
    std::transform(host.begin(), host.end(), host.begin(), base::AsciiLower);
    return {host, account.port, account.user};
}

HeaderCache& CacheStore::For(const Account& account)
{
    const CacheAccount key = KeyOf(account);
    const std::string name = HeaderCache::FileName(key);
    auto found = caches_.find(name);
    if (found == caches_.end())
        found = caches_.emplace(name, HeaderCache::Load(folder_, key)).first;
    return found->second;
}

bool CacheStore::Save(const Account& account)
{
    const auto found = caches_.find(HeaderCache::FileName(KeyOf(account)));
    return found != caches_.end() && found->second.Save();
}

} // namespace mail
