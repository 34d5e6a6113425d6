/* BusyWait.cpp - the budgets, pauses and give-ups of the waits for a locked file; see BusyWait.h. */
#include "BusyWait.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace standin {

namespace {

// A writer holds a file's lock for well under a millisecond, but SQLite's own busy handler sleeps 1, 2, 5, 10 ...
// up to 100 ms between tries, so a thread that finds the file locked slept far longer than the lock was held, and
// every writer of a busy file (mail.box, a mail file, the statistics) queued behind those sleeps. This one tries
// again after a short pause that grows to a millisecond, until the connection's busy time-out has passed since the
// first refusal of the statement.
constexpr auto kFirstBusyPause = std::chrono::microseconds(50);
constexpr auto kLongestBusyPause = std::chrono::microseconds(1000);
constexpr int kPauseDoublings = 5;

// A file that outlasted one wait of this process is likely held by a long transaction of another: while it does, the
// next waits on it (within one busy time-out of the last one that gave up) ride out only a short contention, so that a
// program whose steps each use the file is held for one busy time-out, not one per step. Each wait that gives up
// starts that window again; once a whole busy time-out has passed without one, a busy file is waited for in full.
constexpr auto kWaitAfterGiveUp = std::chrono::milliseconds(100);

// The pauses of a wait for a deadline.
constexpr auto kDeadlinePause = std::chrono::microseconds(100);

// The file whose writes by this thread put off their waits, and the longest they wait for a lock.
struct ThreadShortWait {
    std::string path; // empty: none
    BusyWait::Clock::duration wait{};
};
thread_local ThreadShortWait shortWait;

} // namespace

BusyWait &BusyWait::For(const std::string &path, std::chrono::milliseconds timeout) {
    static std::mutex mutex;
    static auto *waits =
        new std::map<std::pair<std::string, long long>, std::unique_ptr<BusyWait>>(); // never destroyed
    std::lock_guard lock(mutex);
    std::unique_ptr<BusyWait> &wait = (*waits)[{path, timeout.count()}];
    if (!wait)
        wait = std::make_unique<BusyWait>(path, timeout);
    return *wait;
}

BusyWait::BusyWait(std::string path, std::chrono::milliseconds timeout) : path_(std::move(path)), timeout_(timeout) {}

BusyWait::Budget BusyWait::Start(Clock::time_point now) const {
    const Clock::rep last = lastGiveUp_.load(std::memory_order_relaxed);
    const bool heldLong = last != 0 && now - Clock::time_point(Clock::duration(last)) < timeout_;
    Budget budget{heldLong ? std::min<Clock::duration>(timeout_, kWaitAfterGiveUp) : Clock::duration(timeout_), false};
    if (PutsOffWaits(path_) && shortWait.wait < budget.length)
        budget = {shortWait.wait, true};
    return budget;
}

void BusyWait::GaveUp(Clock::time_point now, const Budget &budget) {
    if (!budget.shortened)
        lastGiveUp_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
}

BusyWait::Clock::duration BusyWait::Pause(int count) {
    if (count >= kPauseDoublings)
        return kLongestBusyPause;
    return std::min<Clock::duration>(kLongestBusyPause, kFirstBusyPause * (1 << count));
}

int BusyWait::Handler(void *arg, int count) {
    BusyWait &wait = *static_cast<BusyWait *>(arg);
    thread_local Clock::time_point firstRefusal;
    thread_local Budget budget{};
    const Clock::time_point now = Clock::now();
    if (count == 0) {
        firstRefusal = now;
        budget = wait.Start(now);
    }
    if (now - firstRefusal >= budget.length) {
        wait.GaveUp(now, budget);
        return 0;
    }
    std::this_thread::sleep_for(Pause(count));
    return 1;
}

int BusyWait::RetryUntil(void *arg, int) {
    const Clock::time_point deadline = *static_cast<const Clock::time_point *>(arg);
    const Clock::time_point now = Clock::now();
    if (now >= deadline)
        return 0;
    std::this_thread::sleep_for(std::min<Clock::duration>(kDeadlinePause, deadline - now));
    return 1;
}

void BusyWait::SetShortWait(std::string path, Clock::duration wait) {
    shortWait = {std::move(path), wait};
}

bool BusyWait::PutsOffWaits(const std::string &path) {
    return !shortWait.path.empty() && shortWait.path == path;
}

BusyWait::Clock::duration BusyWait::ShortWait() {
    return shortWait.wait;
}

} // namespace standin
