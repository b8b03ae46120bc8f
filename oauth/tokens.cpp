#include "oauth/tokens.h"

#include <chrono>

#include "oauth/no_dump.h"

namespace oauth {

namespace {
// A token is not used in its last minute: the login may take that long.
constexpr std::chrono::seconds kMargin{60};
} // namespace

const base::Secret* TokenStore::Access(const QString& key) const
{
    const auto found = entries_.find(key);
    if (found == entries_.end() || found->second.access.empty() || found->second.usableUntil.hasExpired())
        return nullptr;
    return &found->second.access;
}

const base::Secret* TokenStore::Refresh(const QString& key) const
{
    const auto found = entries_.find(key);
    return found == entries_.end() || found->second.refresh.empty() ? nullptr : &found->second.refresh;
}

void TokenStore::Keep(const QString& key, TokenAnswer& answer)
{
    KeepOutOfCoreDumps();
    Entry& entry = entries_[key];
    entry.access.Wipe();
    const std::chrono::seconds life{answer.expiresIn};
    if (life > kMargin) {
        entry.access.Append(answer.accessToken.str());
        entry.usableUntil = QDeadlineTimer(life - kMargin);
    }
    if (!answer.refreshToken.empty())
        KeepRefresh(key, std::move(answer.refreshToken));
}

void TokenStore::KeepRefresh(const QString& key, base::Secret refreshToken)
{
    if (refreshToken.empty())
        return;
    KeepOutOfCoreDumps();
    base::Secret& kept = entries_[key].refresh;
    kept.Wipe();
    kept.Append(refreshToken.str());
}

void TokenStore::ForgetAccess(const QString& key)
{
    // The refresh token stays, so a renewal can follow.
    const auto found = entries_.find(key);
    if (found != entries_.end())
        found->second.access.Wipe();
}

void TokenStore::Forget(const QString& key) { entries_.erase(key); }

} // namespace oauth
