/* CheckpointPolicy.cpp - the adaptive restart wait and the passive rounds of a file's checkpoints; see
 * CheckpointPolicy.h. */
#include "CheckpointPolicy.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace standin {

namespace {

// The restart's wait: doubled after a try that did not manage, halved after one that did, between these two.
constexpr auto kRestartWait = std::chrono::milliseconds(5);
constexpr auto kLongestRestartWait = std::chrono::milliseconds(80);
// Passive checkpoints before a restart, at most; the rounds stop once the writers added no more than a few pages
// during the last one.
constexpr int kPassiveRounds = 3;
constexpr int kRestartCopyPages = 256;

} // namespace

CheckpointPolicy &CheckpointPolicy::For(const std::string &path, std::chrono::milliseconds busyTimeout) {
    static std::mutex mutex;
    static auto *policies =
        new std::map<std::pair<std::string, long long>, std::unique_ptr<CheckpointPolicy>>(); // never destroyed
    std::lock_guard lock(mutex);
    std::unique_ptr<CheckpointPolicy> &policy = (*policies)[{path, busyTimeout.count()}];
    if (!policy)
        policy = std::make_unique<CheckpointPolicy>(busyTimeout);
    return *policy;
}

CheckpointPolicy::CheckpointPolicy(std::chrono::milliseconds busyTimeout)
    : busyTimeout_(busyTimeout), restartWait_(std::chrono::duration_cast<Clock::duration>(kRestartWait).count()) {}

CheckpointPolicy::Clock::duration CheckpointPolicy::RestartWait() const {
    return std::min<Clock::duration>(Clock::duration(restartWait_.load(std::memory_order_relaxed)), busyTimeout_ / 4);
}

void CheckpointPolicy::Restarted(Clock::duration wait, bool managed) {
    const Clock::duration next =
        std::clamp<Clock::duration>(managed ? wait / 2 : wait * 2, kRestartWait, kLongestRestartWait);
    restartWait_.store(next.count(), std::memory_order_relaxed);
}

bool CheckpointPolicy::AnotherPassiveRound(int round, int pagesBefore, int pagesAfter) {
    if (round + 1 >= kPassiveRounds)
        return false;
    return round == 0 || pagesAfter - pagesBefore > kRestartCopyPages;
}

} // namespace standin
