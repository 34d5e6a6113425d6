// HookContext - the library-wide objects that one note update works with.
//
// The hook library holds them from start-up to unload; the note-update road reaches them only through this record,
// so the road runs the same on the library's objects and on a test's. The statistics recorder is empty when no
// statistics object exists; the road then records no event.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

class Logger;
class ProfileNoteLockReport;
class SharedConfiguration;
class UserCache;

struct HookContext {
    SharedConfiguration &configuration;
    Logger &logger;
    UserCache &userCache;
    // Guards the user cache, the profiles in it and the per-user counters.
    std::mutex &userLookupMutex;
    // Reports a missing profile-note lock once per outage; used under the user-lookup mutex.
    ProfileNoteLockReport &profileLockReport;
    // Records one statistic event of the given kind; throws RavelinStatistic::RavelinStatisticError on failure.
    std::function<void(std::int32_t)> recordStatistic;
};
