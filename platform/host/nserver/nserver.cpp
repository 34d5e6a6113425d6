/* nserver.cpp - the server stand-in: starts the ServerTasks as child processes, gathers their output into the
 * console log, shows every line of the console log on its standard output and serves console commands.
 *
 * Commands come one per connection on <data>/.standin/console.sock and as lines on standard input; "help" lists
 * them. "quit", "exit", SIGTERM and SIGINT stop every task in reverse start order (SIGTERM, then SIGKILL after 30 s
 * in all) and end the server with 0. A task that cannot be started is logged and skipped; a second server on one
 * data directory ("a server already runs on data directory <dir> (pid <n>)"), a notes.ini that cannot be read
 * ("cannot read notes.ini <path>: <reason>") or a console socket that cannot be made end the start with 1. The
 * console log is kept from others and shows control characters escaped, and so does the standard output; tasks
 * never outlive the server: when it dies, even by SIGKILL, each task gets SIGTERM from the kernel and stops. */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "domino/api.h"
#include "domino/standin.h"
#include "support/AsciiText.h"
#include "support/FileModes.h"
#include "support/IniFile.h"
#include "support/SendAll.h"
#include "support/TimeStamp.h"

#include "SettingsCheck.h"
#include "TaskProgram.h"

extern char **environ;

namespace {

constexpr auto kStopBudget = std::chrono::seconds(30);
// How long the server waits for its own SMTP listener or router to say it works; a router may first wait for one
// that still ends on this data directory.
constexpr auto kStartBudget = std::chrono::seconds(60);
constexpr size_t kMaxCommand = 1024;
// The descriptor on which the SMTP listener and the router find their start channel (NSTANDIN_READY_FD).
constexpr int kStartChannel = 3;
// The longest word read from a start channel: "ready" or a task's reason.
constexpr size_t kLongestStartWord = 4096;
constexpr int kServerFailed = 1;
// How long a task's end waits for the rest of its output once it has exited: a child of the task that keeps the
// output open must not hold the line back for ever.
constexpr auto kDrainBudget = std::chrono::seconds(2);

struct Task {
    std::string name;    // the ServerTasks entry, or the name given to "load"
    std::string program; // absolute path
    pid_t pid = 0;
    bool running = false; // until its end is logged
    bool exited = false;
    bool outputOpen = true; // until its output has been read to its end
    std::string ending;     // how it ended: "with exit status <n>" or "by signal <n>"
};

// Task programs are started from this one thread, which lives as long as the server: a task's parent-death signal
// fires when the thread that started it ends, and a console thread may end first (at the end of standard input).
class Launcher {
public:
    void Start() {
        std::thread([this] { Run(); }).detach();
    }
    // Runs `spawn` on the launcher thread and answers its result.
    int Call(std::function<int()> spawn) {
        std::packaged_task<int()> job(std::move(spawn));
        std::future<int> result = job.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
        return result.get();
    }

private:
    void Run() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return !jobs_.empty(); });
            std::packaged_task<int()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<int()>> jobs_;
};

struct Server {
    std::string serverName, dataDir, programDir, iniPath, standinDir, socketPath;
    std::mutex mutex; // guards tasks
    std::condition_variable taskEnded;
    std::vector<std::shared_ptr<Task>> tasks;
    std::mutex logMutex; // one line at a time on standard output
    bool stopping = false;
    Launcher launcher;
};

Server server;

using host::Ini;

// Console commands arrive with their line ends.
std::string Trim(std::string_view text) {
    return std::string(support::Trim(text, support::kBlanksAndLineEnds));
}

std::string Escaped(std::string_view text) {
    std::string shown(text.size() * 6 + 1, '\0'); // an escape is at most six bytes long
    shown.resize(NSTANDIN_ConsoleText(text.data(), static_cast<DWORD>(text.size()), shown.data(),
                                      static_cast<DWORD>(shown.size())));
    return shown;
}

// Shows on standard output what the server and its tasks write to the console log from the server's start on. The
// tasks write their lines into the log themselves; following the file shows each line once, in the log's order,
// and an output that is not taken holds up this reader only, never a task.
class ConsoleEcho {
public:
    static constexpr auto kPollInterval = std::chrono::milliseconds(100);
    static constexpr size_t kLongestLine = 64 * 1024; // longer ones are shown in pieces

    void Start(const std::string &path) {
        path_ = path;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Open(true);
        }
        std::thread([this] {
            for (;;) {
                Show();
                std::this_thread::sleep_for(kPollInterval);
            }
        }).detach();
    }

    // Shows every whole line the log holds by now.
    void Show() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0 && !Open(false))
            return;
        std::string shown;
        ReadOn(shown);
        struct stat now {};
        if (::stat(path_.c_str(), &now) == 0 && (now.st_ino != inode_ || now.st_dev != device_)) {
            // The log was replaced: the new file is read from its start.
            ::close(fd_);
            fd_ = -1;
            pending_.clear();
            if (Open(false))
                ReadOn(shown);
        }
        if (!shown.empty()) {
            std::lock_guard<std::mutex> out(server.logMutex);
            std::fwrite(shown.data(), 1, shown.size(), stdout);
            std::fflush(stdout);
        }
    }

private:
    // Opens the log; `atEnd`: what it holds already is not shown. The caller holds mutex_.
    bool Open(bool atEnd) {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = -1;
            return false;
        }
        inode_ = st.st_ino;
        device_ = st.st_dev;
        offset_ = atEnd ? st.st_size : 0;
        return true;
    }

    // Adds the whole lines written since the last read to `shown`, each escaped. The caller holds mutex_.
    void ReadOn(std::string &shown) {
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && st.st_size < offset_) {
            offset_ = st.st_size; // a line that could not be written whole was taken back
            pending_.clear();
        }
        char buf[16384];
        for (;;) {
            const ssize_t n = ::pread(fd_, buf, sizeof buf, offset_);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            offset_ += n;
            pending_.append(buf, static_cast<size_t>(n));
            size_t start = 0, lf;
            while ((lf = pending_.find('\n', start)) != std::string::npos || pending_.size() - start > kLongestLine) {
                const size_t end = lf == std::string::npos ? start + kLongestLine : lf;
                shown += Escaped(std::string_view(pending_).substr(start, end - start)) + "\n";
                start = lf == std::string::npos ? end : lf + 1;
            }
            pending_.erase(0, start);
        }
    }

    std::mutex mutex_;
    std::string path_;
    int fd_ = -1;
    ino_t inode_ = 0;
    dev_t device_ = 0;
    off_t offset_ = 0;
    std::string pending_; // the start of a line not yet ended
};

ConsoleEcho echo;

// One line in the console log, its control characters escaped: a task's output and a console command come from
// outside and may neither forge a line nor drive a terminal. The echo shows it on standard output.
void ConsoleLine(const std::string &tag, const std::string &text) {
    NSTANDIN_ConsoleLog(Escaped("[" + tag + "] " + text).c_str());
}

void Log(const std::string &text) {
    ConsoleLine("Server", text);
}

bool IsExecutable(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program of a task entry; empty when there is none.
std::string ProgramOf(const std::string &entry) {
    if (entry.empty() || entry.find('/') != std::string::npos || entry == "." || entry == "..")
        return "";
    const std::string lowered = support::AsciiLower(entry);
    if (lowered == "router")
        return server.programDir + "nrouter.exe";
    if (lowered == "smtp")
        return server.programDir + "nsmtp.exe";
    for (const std::string &candidate : {server.programDir + entry, server.programDir + entry + ".exe"})
        if (IsExecutable(candidate))
            return candidate;
    return "";
}

std::string BaseName(const std::string &path) {
    return path.substr(path.find_last_of('/') + 1);
}

// The server's own tasks, without which it takes or delivers no mail: it waits for each to say it works.
bool IsServerOwnTask(const std::string &program) {
    const std::string name = BaseName(program);
    return name == "nsmtp.exe" || name == "nrouter.exe";
}

std::shared_ptr<Task> RunningTask(const std::string &name) {
    const std::string lowered = support::AsciiLower(name);
    for (const auto &task : server.tasks)
        if (task->running && !task->exited &&
            (support::AsciiLower(task->name) == lowered || support::AsciiLower(BaseName(task->program)) == lowered ||
             support::AsciiLower(BaseName(task->program)) == lowered + ".exe"))
            return task;
    return nullptr;
}

// Logs the end of a task that has exited; the caller holds server.mutex.
void EndLocked(Task &task) {
    if (!task.running)
        return;
    task.running = false;
    if (!task.ending.empty())
        Log("Task " + task.name + " ended " + task.ending);
    server.taskEnded.notify_all();
}

void ForwardOutput(int fd, const std::shared_ptr<Task> &task) {
    const std::string &tag = task->name;
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buf, static_cast<size_t>(n));
        size_t lf;
        while ((lf = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, lf);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            ConsoleLine(tag, line);
            pending.erase(0, lf + 1);
        }
        if (pending.size() > 65536) {
            ConsoleLine(tag, pending);
            pending.clear();
        }
    }
    if (!pending.empty())
        ConsoleLine(tag, pending);
    ::close(fd);
    std::lock_guard<std::mutex> lock(server.mutex);
    task->outputOpen = false;
    if (task->exited)
        EndLocked(*task);
    server.taskEnded.notify_all();
}

// The end of an exited task whose output is still open: logged once the output is drained, or after kDrainBudget.
void EndAfterOutput(const std::shared_ptr<Task> &task) {
    std::unique_lock<std::mutex> lock(server.mutex);
    server.taskEnded.wait_for(lock, kDrainBudget, [&] { return !task->outputOpen || !task->running; });
    EndLocked(*task);
}

// The two ends of a start channel: the server's, and the task's, which is never descriptor kStartChannel itself (a
// descriptor copied onto itself would keep its close-on-exec flag). False and the reason when it cannot be made.
bool MakeStartChannel(int (&ends)[2], std::string &error) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (ends[1] == kStartChannel) {
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kStartChannel + 1);
        ::close(ends[1]);
        ends[1] = moved;
        if (moved < 0) {
            error = std::strerror(errno);
            ::close(ends[0]);
            return false;
        }
    }
    return true;
}

// Starts a task; the caller holds server.mutex, so the reaper cannot see the child before it is recorded. With
// `startChannel`, the task gets a start channel and *startChannel the server's end of it.
std::shared_ptr<Task> StartLocked(const std::string &name, const std::string &program, std::string &error,
                                  int *startChannel = nullptr) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    int channel[2] = {-1, -1};
    if (startChannel != nullptr && !MakeStartChannel(channel, error)) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    if (startChannel != nullptr)
        posix_spawn_file_actions_adddup2(&actions, channel[1], kStartChannel);
    posix_spawn_file_actions_addchdir_np(&actions, server.programDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGHUP})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env;
    std::vector<std::string> own = {"NSTANDIN_TASK=" + name, "NSTANDIN_NOTESINI=" + server.iniPath,
                                    "NSTANDIN_SERVER_PID=" + std::to_string(::getpid()),
                                    "NSTANDIN_READY_FD=" + std::to_string(kStartChannel)};
    for (char **e = environ; *e != nullptr; ++e)
        if (std::none_of(own.begin(), own.end(), [&](const std::string &variable) {
                return std::strncmp(*e, variable.c_str(), variable.find('=') + 1) == 0;
            }))
            env.emplace_back(*e);
    if (startChannel == nullptr)
        own.pop_back(); // only a task the server waits for has a start channel
    env.insert(env.end(), own.begin(), own.end());
    std::vector<char *> envp;
    envp.reserve(env.size() + 1);
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string argv0 = program;
    char *argv[] = {argv0.data(), nullptr};

    pid_t pid = 0;
    const int rc =
        server.launcher.Call([&] { return ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data()); });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipeFds[1]);
    if (startChannel != nullptr)
        ::close(channel[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        if (startChannel != nullptr)
            ::close(channel[0]);
        error = std::strerror(rc);
        return nullptr;
    }
    if (startChannel != nullptr)
        *startChannel = channel[0];
    auto task = std::make_shared<Task>();
    task->name = name;
    task->program = program;
    task->pid = pid;
    task->running = true;
    server.tasks.push_back(task);
    std::thread(ForwardOutput, pipeFds[0], task).detach();
    return task;
}

std::string LoadTask(const std::string &name) {
    std::lock_guard<std::mutex> lock(server.mutex);
    if (server.stopping)
        return "Server is shutting down";
    if (RunningTask(name))
        return "Task " + name + " is already running";
    const std::string program = ProgramOf(name);
    if (program.empty() || !IsExecutable(program))
        return "Task " + name + " not found";
    std::string error;
    const auto task = StartLocked(name, program, error);
    if (!task)
        return "Task " + name + " could not be started: " + error;
    return "Task " + name + " started (pid " + std::to_string(task->pid) + ")";
}

void Reap() {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // no child at the moment
            continue;
        }
        std::lock_guard<std::mutex> lock(server.mutex);
        // Its last lines may still be in the pipe: the end is logged after them.
        for (const auto &task : server.tasks)
            if (task->pid == pid && task->running && !task->exited) {
                task->exited = true;
                if (WIFEXITED(status))
                    task->ending = "with exit status " + std::to_string(WEXITSTATUS(status));
                else if (WIFSIGNALED(status))
                    task->ending = "by signal " + std::to_string(WTERMSIG(status));
                if (!task->outputOpen)
                    EndLocked(*task);
                else
                    std::thread(EndAfterOutput, task).detach();
            }
        server.taskEnded.notify_all();
    }
}

// Waits for the word of a task that reports its start on `channel` (the server's end, closed here): true once it is
// ready; false and the reason when it could not start, ended first or said nothing within kStartBudget.
bool AwaitStart(const Task &task, int channel, std::string &reason) {
    const auto deadline = std::chrono::steady_clock::now() + kStartBudget;
    std::string said;
    bool closed = false;
    while (!closed && said.find('\n') == std::string::npos && said.size() < kLongestStartWord) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p = {channel, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready <= 0) {
            closed = ready < 0 && errno != EINTR;
            continue;
        }
        char buf[512];
        const ssize_t n = ::recv(channel, buf, sizeof buf, 0);
        if (n > 0)
            said.append(buf, static_cast<size_t>(n));
        closed = n == 0 || (n < 0 && errno != EINTR);
    }
    ::close(channel);
    const std::string word = said.substr(0, said.find('\n'));
    if (word == host::kReadyWord)
        return true;
    if (!word.empty()) {
        reason = word;
        return false;
    }
    if (!closed) {
        reason = "it did not say within " + std::to_string(kStartBudget.count()) + " s that it works";
        return false;
    }
    // It went without a word: how it ended tells what happened.
    std::unique_lock<std::mutex> lock(server.mutex);
    server.taskEnded.wait_until(lock, deadline, [&] { return !task.running; });
    reason = task.running ? "it closed its start channel without a word"
                          : "it ended " + task.ending + " before it was ready";
    return false;
}

std::string StatusLine(const Task &task) {
    std::ifstream in(server.standinDir + "/tasks/" + task.name + ".status");
    std::string line;
    if (!std::getline(in, line) || line.empty())
        return "Running";
    return line;
}

std::string ShowTasks() {
    std::lock_guard<std::mutex> lock(server.mutex);
    std::string answer;
    for (const auto &task : server.tasks)
        if (task->running && !task->exited) {
            char line[128];
            std::snprintf(line, sizeof line, "%-16s %-8d ", task->name.c_str(), static_cast<int>(task->pid));
            answer += line + StatusLine(*task) + "\n";
        }
    return answer.empty() ? "No tasks are running\n" : answer;
}

std::string BuildVersion() {
    if (const char *build = std::getenv("NSTANDIN_BUILD"); build != nullptr && *build != '\0')
        return build;
    return Ini("StandIn_BuildVersion", "8.5.3");
}

// The commands Execute knows, for "help".
constexpr char kHelp[] = "Console commands (any case):\n"
                         "show tasks        the running tasks: name, pid, status line\n"
                         "show server       server name, data directory, program directory, build version\n"
                         "show heartbeat    whether the server answers\n"
                         "load <task>       starts a task\n"
                         "tell <task> quit  asks a task to stop (also: tell <task> q)\n"
                         "quit, exit        stops every task, then the server\n"
                         "help              this list\n";

// Carries out one console command; `quit` is set when the server is to stop after the answer is sent.
std::string Run(const std::string &raw, bool &quit) {
    const std::string command = Trim(raw);
    const std::string lowered = support::AsciiLower(command);
    if (lowered == "help")
        return kHelp;
    if (lowered == "show tasks")
        return ShowTasks();
    if (lowered == "show server")
        return "Server name: " + server.serverName + "\nData directory: " + server.dataDir +
               "\nProgram directory: " + server.programDir + "\nBuild version: " + BuildVersion() + "\n";
    if (lowered == "show heartbeat")
        return server.serverName + " is alive\n";
    if (lowered == "quit" || lowered == "exit") {
        quit = true;
        return "Server shutting down\n";
    }
    if (lowered.rfind("load ", 0) == 0) {
        const std::string name = Trim(command.substr(5));
        if (!name.empty())
            return LoadTask(name) + "\n";
    }
    if (lowered.rfind("tell ", 0) == 0) {
        const std::string rest = Trim(command.substr(5));
        const size_t blank = rest.find_last_of(" \t");
        const std::string verb = blank == std::string::npos ? "" : support::AsciiLower(rest.substr(blank + 1));
        const std::string name = blank == std::string::npos ? "" : Trim(rest.substr(0, blank));
        if (!name.empty() && (verb == "quit" || verb == "q")) {
            std::lock_guard<std::mutex> lock(server.mutex);
            const auto task = RunningTask(name);
            if (!task)
                return "Task " + name + " is not running\n";
            ::kill(task->pid, SIGTERM);
            return "Asking " + name + " to quit\n";
        }
    }
    return "Unknown command: " + command + "\n";
}

// One console command's answer, each line's control characters escaped: it repeats names and commands that came
// from outside, and it ends up on a terminal.
std::string Execute(const std::string &raw, bool &quit) {
    const std::string answer = Run(raw, quit);
    std::string shown;
    for (size_t start = 0; start < answer.size();) {
        const size_t lf = std::min(answer.find('\n', start), answer.size());
        shown += Escaped(std::string_view(answer).substr(start, lf - start));
        if (lf < answer.size())
            shown += '\n';
        start = lf + 1;
    }
    return shown;
}

void RequestShutdown() {
    ::kill(::getpid(), SIGTERM);
}

void ServeConsole(int listener) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::string command;
        char buf[512];
        bool ended = false;
        while (!ended && command.size() <= kMaxCommand) {
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ended = true;
                break;
            }
            command.append(buf, static_cast<size_t>(n));
            ended = command.find('\n') != std::string::npos;
        }
        bool quit = false;
        std::string answer;
        if (command.size() > kMaxCommand)
            answer = "Command too long\n";
        else if (!ended && command.find('\n') == std::string::npos)
            answer = ""; // nothing arrived in time
        else
            answer = Execute(command.substr(0, command.find('\n')), quit);
        if (!answer.empty()) {
            Log("Console: " + Trim(command.substr(0, std::min(command.find('\n'), command.size()))));
            support::SendAll(fd, answer); // a client that went away misses its answer, nothing more
        }
        ::close(fd);
        if (quit)
            RequestShutdown();
    }
}

void ServeStandardInput() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (Trim(line).empty())
            continue;
        bool quit = false;
        const std::string answer = Execute(line, quit);
        {
            std::lock_guard<std::mutex> lock(server.logMutex);
            std::fwrite(answer.data(), 1, answer.size(), stdout);
            std::fflush(stdout);
        }
        if (quit)
            RequestShutdown();
    }
}

// The console socket; a path too long for a socket address is bound through the folder's descriptor.
int BindConsole(const std::string &path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string bindPath = path;
    int dirFd = -1;
    if (bindPath.size() >= sizeof address.sun_path) {
        dirFd = ::open(server.standinDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        bindPath = "/proc/self/fd/" + std::to_string(dirFd) + "/console.sock";
    }
    std::memcpy(address.sun_path, bindPath.c_str(), bindPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        ::close(fd);
        if (dirFd >= 0)
            ::close(dirFd);
        errno = EADDRINUSE; // a server already answers on this data directory
        return -1;
    }
    if (fd >= 0)
        ::close(fd);
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                       ::listen(listener, 16) == 0;
    const int saved = errno;
    if (dirFd >= 0)
        ::close(dirFd);
    if (!bound) {
        if (listener >= 0)
            ::close(listener);
        errno = saved;
        return -1;
    }
    return listener;
}

void StopTasks() {
    const auto deadline = std::chrono::steady_clock::now() + kStopBudget;
    std::unique_lock<std::mutex> lock(server.mutex);
    server.stopping = true;
    // Reverse start order: the listener ends before the router, so what it accepted is still routed.
    for (auto it = server.tasks.rbegin(); it != server.tasks.rend(); ++it) {
        const auto task = *it;
        if (!task->running || task->exited)
            continue;
        Log("Stopping task " + task->name);
        ::kill(task->pid, SIGTERM);
        server.taskEnded.wait_until(lock, deadline, [&] { return !task->running; });
    }
    for (const auto &task : server.tasks)
        if (task->running && !task->exited) {
            Log("Task " + task->name + " did not stop in time; killing it");
            ::kill(task->pid, SIGKILL);
        }
    server.taskEnded.wait_for(lock, std::chrono::seconds(5), [&] {
        return std::none_of(server.tasks.begin(), server.tasks.end(), [](const auto &t) { return t->running; });
    });
}

// Stops the tasks, takes the server's files away and ends the process with `code`.
[[noreturn]] void EndServer(int code) {
    StopTasks();
    ::unlink(server.socketPath.c_str());
    ::unlink((server.standinDir + "/ready").c_str());
    ::unlink((server.standinDir + "/nserver.pid").c_str());
    Log("Server stopped");
    echo.Show();
    NotesTerm();
    std::fflush(stdout);
    std::_Exit(code); // detached console and output threads may still be blocked in reads
}

// Starts the tasks of ServerTasks in order; empty when all started, else the line that says which of the server's
// own tasks could not start and why. An add-in that cannot be started is logged and left out.
std::string StartTasks() {
    for (const std::string &entry : support::ListEntries(Ini("ServerTasks", ""))) {
        const std::string program = ProgramOf(entry);
        const bool own = IsServerOwnTask(program);
        if (program.empty() || !IsExecutable(program)) {
            if (own)
                return "Task " + entry + " could not start: " + program + " is missing or not a program";
            Log("Task " + entry + " has no program; skipped");
            continue;
        }
        std::string error;
        int channel = -1;
        std::shared_ptr<Task> task;
        {
            std::lock_guard<std::mutex> lock(server.mutex);
            task = StartLocked(entry, program, error, own ? &channel : nullptr);
        }
        if (!task) {
            if (own)
                return "Task " + entry + " could not start: " + error;
            Log("Task " + entry + " could not be started: " + error);
            continue;
        }
        Log("Task " + entry + " started (pid " + std::to_string(task->pid) + ")");
        if (own && !AwaitStart(*task, channel, error))
            return "Task " + entry + " could not start: " + error;
    }
    return {};
}

// Takes the data directory for this server's life: the lock ends with the process, however it ends, and no task
// inherits it. False when another server holds it; `holder` is then its pid, 0 when it cannot be told.
bool LockDataDirectory(pid_t &holder) {
    holder = 0;
    const int fd = ::open(server.standinDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return true; // kept open; where no lock can be taken, the console socket still tells a running server
    ::close(fd);
    // The holder writes its pid right after taking the lock; a server that has only just started is given a moment.
    constexpr int kPidTries = 10;
    for (int i = 0; i < kPidTries && holder <= 0; ++i) {
        std::ifstream in(server.standinDir + "/nserver.pid");
        long pid = 0;
        if (in >> pid && pid > 0)
            holder = static_cast<pid_t>(pid);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string ExecutableDirectory() {
    char exe[4096] = {0};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.find_last_of('/') + 1);
}

std::string Absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096] = {0};
    return std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
}

// False and the system's reason when the file cannot be opened and read (a folder, for one, opens but cannot be read).
bool Readable(const std::string &path, std::string &reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    if (fd < 0 || ::read(fd, &byte, 1) < 0) {
        reason = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

// Takes from others any access to a file that was made before the server kept it from them.
void CloseToOthers(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IRWXO) != 0)
        ::chmod(path.c_str(), st.st_mode & 07770);
}

constexpr char kUsage[] = "usage: nserver [--notesini PATH]\n"
                          "  Runs the server in the foreground: the tasks of notes.ini ServerTasks, the console on\n"
                          "  standard input and on <data>/.standin/console.sock. --notesini names the notes.ini to\n"
                          "  read (default: NSTANDIN_NOTESINI, else notes.ini in the program directory).\n";

} // namespace

int main(int argc, char **argv) {
    ::unsetenv("NSTANDIN_TASK"); // the host itself loads no extension libraries
    // Whatever the server and its tasks make (the product's files among them) is closed to others, whatever the
    // umask of the shell that started it; the tasks inherit it.
    ::umask(support::kServerUmask);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--notesini" && i + 1 < argc) {
            ::setenv("NSTANDIN_NOTESINI", Absolute(argv[++i]).c_str(), 1);
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s", kUsage);
            return 0;
        } else {
            std::fprintf(stderr, "%s", kUsage);
            return 1;
        }
    }
    const char *ini = std::getenv("NSTANDIN_NOTESINI");
    server.iniPath = ini != nullptr && *ini != '\0' ? ini : ExecutableDirectory() + "notes.ini";
    if (std::string reason; !Readable(server.iniPath, reason)) {
        std::fprintf(stderr, "nserver: cannot read notes.ini %s: %s\n", server.iniPath.c_str(), reason.c_str());
        return 1;
    }
    if (const STATUS status = NotesInit(); status != NOERROR) {
        std::fprintf(stderr, "nserver: %s\n", host::StatusText(status).c_str());
        return 1;
    }
    char dir[MAXPATH] = {0};
    OSGetDataDirectory(dir);
    server.dataDir = dir;
    OSGetExecutableDirectory(dir);
    server.programDir = dir;
    server.serverName = Ini("ServerName", "");
    // Statistics, profiles and the console name the server by it; a nameless server would import no user.
    if (server.serverName.empty()) {
        std::fprintf(stderr, "nserver: notes.ini %s names no ServerName\n", Escaped(server.iniPath).c_str());
        return kServerFailed;
    }
    server.standinDir = server.dataDir + "/.standin";
    server.socketPath = server.standinDir + "/console.sock";
    // A data directory that may not be written is said as such here, not as a missing socket folder later.
    const auto makeFolder = [](const std::string &folder) {
        if (::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST)
            return true;
        std::fprintf(stderr, "nserver: cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
        return false;
    };
    if (!makeFolder(server.standinDir))
        return 1;
    if (pid_t holder = 0; !LockDataDirectory(holder)) {
        std::fprintf(stderr, "nserver: a server already runs on data directory %s%s\n", server.dataDir.c_str(),
                     holder > 0 ? (" (pid " + std::to_string(holder) + ")").c_str() : "");
        return 1;
    }
    if (!makeFolder(server.standinDir + "/tasks"))
        return 1;
    CloseToOthers(server.standinDir + "/console.log");

    // Signals are taken by sigwait in the main thread only; children get them back by the spawn attributes.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const int console = BindConsole(server.socketPath);
    if (console < 0) {
        std::fprintf(stderr, "nserver: cannot listen on %s: %s\n", server.socketPath.c_str(), std::strerror(errno));
        return 1;
    }
    for (const char *stale : {"/ready", "/smtp.port"})
        ::unlink((server.standinDir + stale).c_str());
    {
        std::ofstream pid(server.standinDir + "/nserver.pid", std::ios::trunc);
        pid << ::getpid() << "\n";
    }
    echo.Start(server.standinDir + "/console.log");
    Log("Server " + server.serverName + " starting; data directory " + server.dataDir);
    // A slip in notes.ini is named at once, not found out later from mail that does not flow.
    if (std::vector<std::string> lines; support::ini::ReadLines(server.iniPath, lines) == 0)
        for (const std::string &slip : host::SettingsCheck::Slips(lines))
            Log(slip);

    std::thread(Reap).detach();
    server.launcher.Start();
    // A server without its listener or router would take or deliver no mail while a start script waits in vain.
    if (const std::string failure = StartTasks(); !failure.empty()) {
        Log(failure);
        EndServer(kServerFailed);
    }
    std::ofstream(server.standinDir + "/ready", std::ios::trunc) << "ready\n";
    std::thread(ServeConsole, console).detach();
    std::thread(ServeStandardInput).detach();

    int signal = 0;
    sigwait(&stopSignals, &signal);
    Log("Server shutting down");
    EndServer(0);
}
