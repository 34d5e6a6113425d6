/* Launcher.cpp - the launcher's thread and the spawn of a task program; see Launcher.h. */
#include "Launcher.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "StartChannel.h"

namespace host {

namespace {

// The attributes and file actions of one spawn, given back whatever happens.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

std::vector<std::string> TaskEnvironment(const Launcher::Request &request) {
    std::vector<std::string> own = {"NSTANDIN_TASK=" + request.name, "NSTANDIN_NOTESINI=" + request.iniPath,
                                    "NSTANDIN_SERVER_PID=" + std::to_string(::getpid()),
                                    std::string(kStartChannelVariable) + "=" + std::to_string(kTaskDescriptor)};
    std::vector<std::string> env;
    for (const std::string &entry : request.environment)
        if (std::none_of(own.begin(), own.end(), [&](const std::string &variable) {
                return entry.compare(0, variable.find('=') + 1, variable, 0, variable.find('=') + 1) == 0;
            }))
            env.push_back(entry);
    if (request.startChannel < 0)
        own.pop_back(); // only a task the server waits for has a start channel
    env.insert(env.end(), own.begin(), own.end());
    return env;
}

} // namespace

Launcher::Launcher() : thread_([this] { Run(); }) {}

Launcher::~Launcher() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    ready_.notify_one();
    thread_.join();
}

int Launcher::Call(std::function<int()> job) {
    std::packaged_task<int()> task(std::move(job));
    std::future<int> result = task.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(task));
    }
    ready_.notify_one();
    return result.get();
}

void Launcher::Run() {
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty() || ending_; });
        if (jobs_.empty())
            return;
        std::packaged_task<int()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
    }
}

Launcher::Started Launcher::Launch(const Request &request) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw LaunchError(std::strerror(errno));
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], 2);
    if (request.startChannel >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, request.startChannel, kTaskDescriptor);
    posix_spawn_file_actions_addchdir_np(&setup.actions, request.folder.c_str());
    // The server takes its stop signals by sigwait and ignores SIGPIPE; its tasks get them back at their defaults.
    // A terminal's Ctrl-C or hang-up reaches the whole process group, the tasks with the server: it stays blocked in
    // them, so that the server stops them itself, in order, as at a SIGTERM.
    sigset_t groupStops, defaults;
    sigemptyset(&groupStops);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGHUP})
        sigaddset(&defaults, sig);
    for (int sig : {SIGINT, SIGHUP})
        sigaddset(&groupStops, sig);
    posix_spawnattr_setsigmask(&setup.attributes, &groupStops);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env = TaskEnvironment(request);
    std::vector<char *> envp;
    envp.reserve(env.size() + 1);
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string argv0 = request.program;
    char *argv[] = {argv0.data(), nullptr};

    pid_t pid = 0;
    const int rc = Call([&] {
        return ::posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attributes, argv, envp.data());
    });
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw LaunchError(std::strerror(rc));
    }
    return Started{pid, pipeFds[0]};
}

} // namespace host
