// UserCache - find, create, refresh.
#include "router/UserCache.h"

#include "common/NumberToWString.h"

// Serves a profile from the map or creates one, setting the id before the refresh because a load
// without an id throws. A stale hit whose reload throws stays cached with its old values, and the
// next lookup tries again.
UserProfile *UserCache::Lookup(const std::string &replicaId) {
    const auto found = entries_.find(replicaId);
    if (found != entries_.end()) {
        found->second->SetReplicaId(replicaId);
        found->second->RefreshIfStale();
        return found->second.get();
    }
    auto profile = std::make_unique<UserProfile>(refreshInterval_);
    profile->SetReplicaId(replicaId);
    profile->RefreshIfStale();
    // Taken before the move, which leaves profile empty; the map owns the object.
    UserProfile *stored = profile.get();
    entries_.emplace(replicaId, std::move(profile));
    return stored;
}

std::wstring UserCache::Describe() const {
    const std::uint32_t maximum = 134217727;
    return L"Cache refresh-interval(" + NumberToWString(refreshInterval_) + L"), Cache maximum size(" +
           NumberToWString(maximum) + L"), Current cache size(" + NumberToWString(Size()) + L")";
}
