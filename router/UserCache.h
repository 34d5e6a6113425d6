// UserCache - the hook's cache of user profiles, keyed by the replica id text of the user's mail file.
//
// Lookup answers the cached profile, reloaded when stale, or creates one and keeps it only after its first load
// succeeded; entries live until Clear. The cache has no lock of its own: its callers hold the user-lookup mutex.
// A failed load reaches the caller unchanged (UserProfile::UserProfileError).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "router/UserProfile.h"

class UserCache {
public:
    explicit UserCache(std::int32_t refreshInterval) : refreshInterval_(refreshInterval) {}
    UserCache(const UserCache &) = delete;
    UserCache &operator=(const UserCache &) = delete;
    ~UserCache() { Clear(); }

    void SetRefreshInterval(std::int32_t seconds) { refreshInterval_ = seconds; }
    std::int32_t RefreshInterval() const { return refreshInterval_; }
    // Never null; throws what the profile's load throws.
    UserProfile *Lookup(const std::string &replicaId);
    std::wstring Describe() const;
    std::uint32_t Size() const { return static_cast<std::uint32_t>(entries_.size()); }
    void Clear() { entries_.clear(); }

private:
    std::map<std::string, std::unique_ptr<UserProfile>> entries_;
    std::int32_t refreshInterval_;
};
