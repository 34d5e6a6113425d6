/* BusyWait.h - how long a connection waits for a database file that another writer keeps locked.
 *
 * One BusyWait per file and busy time-out lives as long as the process, for every connection to the file (For).
 * A wait tries again after pauses that grow to a millisecond until its budget has passed since the first refusal:
 * the busy time-out; only a short while when another wait on the file gave up within the last busy time-out (the
 * file is likely held by a long transaction); at most the calling thread's short wait when it puts off its waits
 * into this file (SetShortWait), a give-up that says nothing of a long hold. Handler is SQLite's busy handler over
 * it; RetryUntil one that waits for a deadline. Times are given by the caller, but for the handlers; nothing fails. */
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace standin {

class BusyWait {
public:
    using Clock = std::chrono::steady_clock;

    // The budget of one wait, and whether it is the calling thread's short wait.
    struct Budget {
        Clock::duration length;
        bool shortened;
    };

    // The process's BusyWait for the file at path and that busy time-out; never destroyed.
    static BusyWait &For(const std::string &path, std::chrono::milliseconds timeout);
    BusyWait(std::string path, std::chrono::milliseconds timeout);
    BusyWait(const BusyWait &) = delete;
    BusyWait &operator=(const BusyWait &) = delete;

    const std::string &Path() const { return path_; }
    std::chrono::milliseconds Timeout() const { return timeout_; }
    // The budget of a wait of the calling thread whose first refusal came at now.
    Budget Start(Clock::time_point now) const;
    // A wait with that budget gave up at now.
    void GaveUp(Clock::time_point now, const Budget &budget);
    // The pause before the try after `count` refusals.
    static Clock::duration Pause(int count);

    // SQLite's busy handler; arg is the connection's BusyWait.
    static int Handler(void *arg, int count);
    // A busy handler that tries again after short pauses until the deadline arg points at.
    static int RetryUntil(void *arg, int count);

    // The calling thread's writes into the file at path wait at most `wait` for a lock and put off what else they
    // would wait for; an empty path ends it.
    static void SetShortWait(std::string path, Clock::duration wait);
    // Whether the calling thread puts off its waits on the file at path, and its short wait.
    static bool PutsOffWaits(const std::string &path);
    static Clock::duration ShortWait();

private:
    const std::string path_;
    const std::chrono::milliseconds timeout_;
    std::atomic<Clock::rep> lastGiveUp_{0}; // 0: none yet
};

} // namespace standin
