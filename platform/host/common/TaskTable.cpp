/* TaskTable.cpp - the task table's thread: output forwarded, tasks reaped through their pid descriptors, ends logged
 * after the output; see TaskTable.h. */
#include "TaskTable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "support/AsciiText.h"

namespace host {

namespace {

constexpr std::size_t kReadSize = 4096;

// The C library's declarations of these two lack C linkage in some versions; the system calls are called directly.
int OpenPidDescriptor(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int SendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// A path without a slash comes back whole: find_last_of gives npos, and npos + 1 wraps to 0.
std::string BaseName(const std::string &path) {
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace

// Shared by the table's thread and the callers that wait on it. A record stays in tasks_ until the
// table goes, also after its task has ended, which is what lets an Id be a plain index.
struct TaskTable::Record {
    Task task;
    int pidfd = -1;            // open until the end is logged; guarded by mutex_
    int output = -1;           // the table's thread's alone once added
    std::string pending;       // the table's thread's alone: the start of a line not yet ended
    bool exited = false;       // reaped
    bool ended = false;        // its end logged
    std::string ending;        // "with exit status <n>" or "by signal <n>"
    Clock::time_point drainBy; // once exited: when the end is logged even if the output is still open
};

TaskTable::TaskTable(Line line, Clock::duration drainBudget) : line_(std::move(line)), drainBudget_(drainBudget) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        throw TaskTableError(std::strerror(errno));
    // Started last, because Watch polls wake_ and reads the other members at once.
    thread_ = std::thread([this] { Watch(); });
}

// The flag is set before the wake-up, so the poll that returns for it finds quit_ on its next
// round. After the join no other thread of the table uses the records, and their descriptors are
// closed without the lock.
TaskTable::~TaskTable() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    const eventfd_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    thread_.join();
    for (const auto &task : tasks_) {
        if (task->output >= 0)
            ::close(task->output);
        if (task->pidfd >= 0)
            ::close(task->pidfd);
    }
    ::close(wake_);
}

// The pid must be a child of this process that nobody has reaped, or the descriptor could name
// another process. The table owns `output` from the call on: on failure it closes it, kills the
// task and reaps it, so the caller has nothing left to clean up.
TaskTable::Id TaskTable::Add(const std::string &name, const std::string &program, pid_t pid, int output) {
    const int pidfd = OpenPidDescriptor(pid);
    if (pidfd < 0) {
        // Kept before the clean-up calls, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(output);
        throw TaskTableError(reason);
    }
    auto record = std::make_shared<Record>();
    record->task = Task{0, name, program, pid};
    record->pidfd = pidfd;
    record->output = output;
    Id id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The index in tasks_ is the id, so it has to be read and the record appended under one
        // lock.
        id = tasks_.size();
        record->task.id = id;
        tasks_.push_back(record);
    }
    // A poll already under way knows only the old descriptors; the wake-up makes Watch build its
    // set again with this task in it.
    const eventfd_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    return id;
}

// The answer is a copy: a task in it may exit at any moment afterwards, which is why Signal checks
// again for itself.
std::vector<TaskTable::Task> TaskTable::Running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Task> running;
    for (const auto &task : tasks_)
        if (!task->exited)
            running.push_back(task->task);
    return running;
}

std::optional<TaskTable::Task> TaskTable::Find(const std::string &name) const {
    const std::string lowered = support::AsciiLower(name);
    for (const Task &task : Running()) {
        // For the program "/opt/bin/nrouter.exe", both "nrouter" and "NRouter.EXE" match. When
        // several tasks match, the one started first is answered.
        const std::string file = support::AsciiLower(BaseName(task.program));
        if (support::AsciiLower(task.name) == lowered || file == lowered || file == lowered + ".exe")
            return task;
    }
    return std::nullopt;
}

bool TaskTable::Signal(Id id, int signal) {
    // The lock is held across the send, so LogEnds cannot close the pid descriptor between the
    // check and its use.
    std::lock_guard<std::mutex> lock(mutex_);
    if (id >= tasks_.size() || tasks_[id]->exited || tasks_[id]->pidfd < 0)
        return false;
    return SendSignal(tasks_[id]->pidfd, signal) == 0;
}

std::string TaskTable::EndingBy(Id id, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (id >= tasks_.size())
        return {};
    // The wait lets go of the lock, and an Add meanwhile may move the elements of tasks_; the
    // copied pointer keeps this record at hand.
    const std::shared_ptr<Record> task = tasks_[id];
    // Waits for `ended`, not `exited`: by then the end's line has been given to the console.
    ended_.wait_until(lock, deadline, [&] { return task->ended; });
    return task->ended ? task->ending : std::string();
}

void TaskTable::StopAll(Clock::duration budget) {
    // One deadline for all tasks: with a budget of 10 s, a first task that takes 7 s leaves 3 s
    // for the rest. Once it has passed, each further task still gets its SIGTERM but no time of
    // its own before the kill round.
    const Clock::time_point deadline = Clock::now() + budget;
    std::vector<std::shared_ptr<Record>> tasks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks = tasks_;
    }
    // Takes the lock itself, so it must be called without it; the mutex is not recursive.
    const auto exited = [this](const Record &task) {
        std::lock_guard<std::mutex> lock(mutex_);
        return task.exited;
    };
    // Reverse start order: the listener ends before the router, so what it accepted is still routed. Each line
    // comes before the signal, so before what the task answers to it.
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        const Record &task = **it;
        if (exited(task))
            continue;
        line_(kServerTag, "Stopping task " + task.task.name);
        Signal(task.task.id, SIGTERM);
        std::unique_lock<std::mutex> lock(mutex_);
        ended_.wait_until(lock, deadline, [&] { return task.ended; });
    }
    for (const auto &task : tasks)
        if (!exited(*task)) {
            line_(kServerTag, "Task " + task->task.name + " did not stop in time; killing it");
            Signal(task->task.id, SIGKILL);
        }
    std::unique_lock<std::mutex> lock(mutex_);
    // This too waits for logged ends, so for a killed task whose output a child keeps open it
    // includes the drain budget.
    ended_.wait_for(lock, kKillWait, [&] {
        return std::all_of(tasks.begin(), tasks.end(), [](const auto &task) { return task->ended; });
    });
}

void TaskTable::Watch() {
    std::vector<pollfd> fds;
    std::vector<std::pair<std::shared_ptr<Record>, bool>> watched; // beside fds[1...]: the task, whether its pidfd
    for (;;) {
        // Built anew each round, since tasks come and outputs close between polls. The wake-up
        // descriptor stays first, so watched[i] belongs to fds[i + 1].
        fds.assign(1, pollfd{wake_, POLLIN, 0});
        watched.clear();
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (quit_)
                return;
            const Clock::time_point now = Clock::now();
            for (const auto &task : tasks_) {
                if (task->output >= 0) {
                    fds.push_back(pollfd{task->output, POLLIN, 0});
                    watched.emplace_back(task, false);
                }
                if (!task->exited) {
                    // A pid descriptor turns readable when its process exits and stays so; polled
                    // after the reaping it would make every poll return at once.
                    fds.push_back(pollfd{task->pidfd, POLLIN, 0});
                    watched.emplace_back(task, true);
                } else if (!task->ended) {
                    // The nearest drain deadline bounds the poll: 1.2 s into a 2 s drain the wait
                    // is 800 ms. Rounding up avoids waking just short of it and spinning with a
                    // timeout of 0.
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(task->drainBy - now).count();
                    const int wait = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
                    timeout = timeout < 0 ? wait : std::min(timeout, wait);
                }
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0)
            continue; // interrupted: the next round polls again
        if (fds[0].revents != 0) {
            // Reading sets the event counter back to 0; left unread it would end every later poll
            // at once.
            eventfd_t count;
            (void)::read(wake_, &count, sizeof count);
        }
        // The output first: what a task wrote before it exited is forwarded before its end is seen.
        for (std::size_t i = 0; i < watched.size(); ++i)
            if (fds[i + 1].revents != 0 && !watched[i].second)
                Forward(*watched[i].first);
        for (std::size_t i = 0; i < watched.size(); ++i)
            if (fds[i + 1].revents != 0 && watched[i].second)
                Reap(*watched[i].first);
        // Runs after a timeout as well, which is how a passed drain deadline gets its end logged.
        LogEnds();
    }
}

// Reads once per round, so a task that writes without pause cannot keep the others from being
// served.
void TaskTable::Forward(Record &task) {
    char buf[kReadSize];
    const ssize_t n = ::read(task.output, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n > 0) {
        task.pending.append(buf, static_cast<size_t>(n));
        size_t start = 0, lf;
        // Each complete line goes out and the rest waits for the next read: "ab\r\ncd" forwards
        // "ab" and keeps "cd".
        while ((lf = task.pending.find('\n', start)) != std::string::npos) {
            std::string line = task.pending.substr(start, lf - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            line_(task.task.name, line);
            start = lf + 1;
        }
        task.pending.erase(0, start);
        if (task.pending.size() > kLongestOutputLine) {
            line_(task.task.name, task.pending);
            task.pending.clear();
        }
        return;
    }
    // End of stream or a read error: a last line without its line feed is still forwarded. The -1
    // below tells LogEnds that no more output comes.
    if (!task.pending.empty())
        line_(task.task.name, task.pending);
    task.pending.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    ::close(task.output);
    task.output = -1;
}

void TaskTable::Reap(Record &task) {
    siginfo_t info{};
    const int rc = ::waitid(P_PIDFD, static_cast<id_t>(task.pidfd), &info, WEXITED | WNOHANG);
    // With WNOHANG a task still running also answers 0; only the si_pid left at zero tells the two
    // apart.
    if (rc == 0 && info.si_pid == 0)
        return; // not yet
    std::lock_guard<std::mutex> lock(mutex_);
    // Set even when waitid failed: `ending` then stays empty, and LogEnds finishes the task
    // without a line.
    task.exited = true;
    task.drainBy = Clock::now() + drainBudget_;
    if (rc == 0 && info.si_code == CLD_EXITED)
        task.ending = "with exit status " + std::to_string(info.si_status);
    else if (rc == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED))
        task.ending = "by signal " + std::to_string(info.si_status);
}

void TaskTable::LogEnds() {
    std::vector<std::shared_ptr<Record>> ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Clock::time_point now = Clock::now();
        for (const auto &task : tasks_)
            if (task->exited && !task->ended && (task->output < 0 || now >= task->drainBy))
                ending.push_back(task);
    }
    // The lines are written without the lock, so a slow console does not hold up callers of the
    // table.
    for (const auto &task : ending) {
        if (!task->ending.empty())
            line_(kServerTag, "Task " + task->task.name + " ended " + task->ending);
        // Marked only after its line is out, so a waiter in EndingBy or StopAll goes on after the
        // line. The descriptor closes in the same locked step, and Signal sees either an open one
        // or -1.
        std::lock_guard<std::mutex> lock(mutex_);
        task->ended = true;
        ::close(task->pidfd);
        task->pidfd = -1;
    }
    if (!ending.empty())
        ended_.notify_all();
}

} // namespace host
