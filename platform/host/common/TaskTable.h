/* TaskTable.h - the server's running tasks: their output forwarded to the console, their ends reaped and logged.
 *
 * A started task is Added with its pid and the read end of its output; from then on the table's thread forwards each
 * line of that output under the task's name, reaps the task when it exits and logs "Task <name> ended with exit
 * status <n>" (or "by signal <n>") once, after the task's last output lines: once its output has reached its end, or
 * drainBudget after the exit when a child of the task keeps the output open (what that child writes later still
 * follows under the task's name). A task counts as running until it has exited and is signalled only until it is
 * reaped, so a signal never reaches a pid used again. StopAll stops every task in reverse start order. A task that
 * cannot be watched is killed and Add throws TaskTableError with the system's reason. */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace host {

class TaskTableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TaskTable {
public:
    using Clock = std::chrono::steady_clock;
    // One console line under a tag: a task's output under its name, the table's own lines under kServerTag.
    using Line = std::function<void(const std::string &tag, const std::string &text)>;
    using Id = std::size_t;
    struct Task {
        Id id = 0;
        std::string name;    // the ServerTasks entry, or the name given to "load"
        std::string program; // absolute path
        pid_t pid = 0;
    };

    static constexpr char kServerTag[] = "Server";
    static constexpr auto kDrainBudget = std::chrono::seconds(2);
    // After the stop's budget, how long the killed tasks are given to go.
    static constexpr auto kKillWait = std::chrono::seconds(5);
    // An output line longer than this is forwarded in pieces.
    static constexpr std::size_t kLongestOutputLine = 64 * 1024;

    explicit TaskTable(Line line, Clock::duration drainBudget = kDrainBudget);
    // Ends the table's thread; tasks still running are left to themselves.
    ~TaskTable();
    TaskTable(const TaskTable &) = delete;
    TaskTable &operator=(const TaskTable &) = delete;

    // Watches a task just started; the table closes `output`.
    Id Add(const std::string &name, const std::string &program, pid_t pid, int output);
    // The tasks that have not exited, in start order.
    std::vector<Task> Running() const;
    // The running task of that name, its program's file name, or that name without ".exe", in any ASCII case.
    std::optional<Task> Find(const std::string &name) const;
    // Sends `signal` to a task not yet reaped; false when it has been.
    bool Signal(Id id, int signal);
    // How the task ended ("with exit status 3") once its end is logged, waiting until `deadline`; empty before.
    std::string EndingBy(Id id, Clock::time_point deadline);
    // SIGTERM to each running task in reverse start order, waiting for each end within `budget` in all; then SIGKILL
    // to those left, each with its line, and at most kKillWait for their ends.
    void StopAll(Clock::duration budget);

private:
    struct Record;
    void Watch();
    void Forward(Record &task);
    void Reap(Record &task);
    void LogEnds();

    const Line line_;
    const Clock::duration drainBudget_;
    int wake_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<std::shared_ptr<Record>> tasks_; // in start order
    bool quit_ = false;
    std::thread thread_;
};

} // namespace host
