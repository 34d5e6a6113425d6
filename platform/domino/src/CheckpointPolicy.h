/* CheckpointPolicy.h - how the checkpoints of one file's write-ahead log go: the passive rounds before a restart, how
 * long a restart may hold the writers back, and the log's size as this process last saw it.
 *
 * Starting the log over holds back the file's writers while the checkpoint waits for the writer of the moment and
 * for readers still in the log, so it waits only briefly; the wait adapts to the file's readers (RestartWait,
 * Restarted). Before it, passive rounds copy what they can without holding anyone back (AnotherPassiveRound). One
 * CheckpointPolicy per file and busy time-out lives as long as the process (For). Nothing here blocks or fails. */
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace standin {

class CheckpointPolicy {
public:
    using Clock = std::chrono::steady_clock;
    // After a checkpoint that did not start the log over, a writer that must have it started over tries again after
    // this pause.
    static constexpr auto kRetryPause = std::chrono::microseconds(1000);

    // The process's policy for the file at path and that busy time-out; never destroyed.
    static CheckpointPolicy &For(const std::string &path, std::chrono::milliseconds busyTimeout);
    explicit CheckpointPolicy(std::chrono::milliseconds busyTimeout);
    CheckpointPolicy(const CheckpointPolicy &) = delete;
    CheckpointPolicy &operator=(const CheckpointPolicy &) = delete;

    // How long the next restart may hold the file's writers back: never more than a quarter of the busy time-out, so
    // that a writer held back still gets the file within its own.
    Clock::duration RestartWait() const;
    // A restart given `wait` managed or did not: the next one's wait is halved or doubled, within its bounds.
    void Restarted(Clock::duration wait, bool managed);
    // Whether the passive checkpoints before a restart go on after round `round` (from 0), which found the log at
    // pagesAfter pages, pagesBefore after the round before: a few rounds at most, and only while the writers added
    // more than a few pages during the last one.
    static bool AnotherPassiveRound(int round, int pagesBefore, int pagesAfter);

    // The log's size after this process's last commit into the file; 0 once a checkpoint has started it over.
    int LogPages() const { return logPages_.load(std::memory_order_relaxed); }
    void LogGrew(int pages) { logPages_.store(pages, std::memory_order_relaxed); }
    void StartedOver() { logPages_.store(0, std::memory_order_relaxed); }

private:
    const std::chrono::milliseconds busyTimeout_;
    std::atomic<Clock::rep> restartWait_;
    std::atomic<int> logPages_{0};
};

} // namespace standin
