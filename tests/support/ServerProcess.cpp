// ServerProcess - nserver started, awaited and, when still running at the end, stopped and killed with its tasks.
#include "tests/support/ServerProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/Spawn.h"
#include "tests/support/ToolInstallation.h"

namespace tool_test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Run in front of nserver when present: the server dies with the thread that started it, even when this process is
// killed.
constexpr char kDeathGuard[] = "/usr/bin/setpriv";
// Set in the environment of the server, and so of its tasks, as the end-to-end drivers mark theirs, so that the check
// after the server tests finds a process that escaped.
constexpr char kServerMark[] = "RV_TEST_SERVER";
// The longest Start waits for the ready file before it throws.
constexpr int kReadySeconds = 120;
// The destructor can spend this twice, once on the server and once on the rest of its group, so up
// to 60 seconds may pass before SIGKILL.
constexpr int kGraceSeconds = 30;
constexpr auto kPollPause = std::chrono::milliseconds(20);
constexpr auto kConditionPause = std::chrono::milliseconds(100); // a condition may read databases: not too often

// Signal 0 delivers nothing and only tests whether the group has a member; EPERM still means that
// one exists. A process that has ended but was not reaped counts as a member too.
bool GroupExists(pid_t group) {
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

} // namespace

ServerProcess::~ServerProcess() {
    // No server was ever launched, so there is nothing to signal.
    if (group_ < 0) {
        return;
    }
    // group_ keeps its value after the server is reaped, so tasks that outlive the server are
    // still found here.
    if (pid_ > 0 || GroupExists(group_)) {
        ::kill(-group_, SIGTERM);
        // The server is reaped before the group is polled, because its unreaped entry would keep
        // the group in existence.
        if (!WaitForExit(kGraceSeconds) || GroupStillRunsAfter(kGraceSeconds)) {
            ::kill(-group_, SIGKILL);
        }
    }
    // pid_ is still positive only when the wait above ran out; after SIGKILL this blocking wait
    // collects the server.
    if (pid_ > 0) {
        ::waitpid(pid_, nullptr, 0);
    }
}

void ServerProcess::Start() {
    const std::string standin = DataDirectory() + "/.standin";
    std::error_code ignored;
    // A ready file left by an earlier run would end the wait below before this server is up.
    fs::remove(standin + "/ready", ignored);
    fs::create_directories(standin, ignored);
    const int output =
        ::open((RootDirectory() + "/nserver.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0) {
        throw std::runtime_error("cannot open the server's output file");
    }
    std::vector<std::string> arguments;
    // With the guard the vector is setpriv, its two options and then nserver; without it, nserver
    // alone. Either way front() is the program to start.
    if (fs::exists(kDeathGuard)) {
        arguments = {kDeathGuard, "--pdeathsig", "KILL"};
    }
    arguments.push_back(ProgramDirectory() + "/nserver");
    try {
        pid_ = Spawn({.path = arguments.front(),
                      .arguments = arguments,
                      .environment = {{kServerMark, RootDirectory()}, {"RV_BUILD_DIR", BuildDirectory()}},
                      .directory = ProgramDirectory(),
                      .outputFd = output,
                      .errorFd = output,
                      .ownProcessGroup = true});
    } catch (...) {
        ::close(output);
        throw;
    }
    ::close(output);
    // Spawn made the child the leader of a new group, so its pid is the group id. It is stored
    // before the wait, so that the destructor also stops a server that never got ready.
    group_ = pid_;
    const auto deadline = Clock::now() + std::chrono::seconds(kReadySeconds);
    while (!fs::exists(standin + "/ready")) {
        // The optional is tested, not the code in it: a server that exits with 0 before it is
        // ready fails here too.
        if (WaitForExit(0) || Clock::now() > deadline) {
            throw std::runtime_error("nserver did not get ready");
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

bool ServerProcess::WaitUntil(const std::function<bool()> &condition, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (condition()) {
            return true;
        }
        // WaitForExit answers nothing for a server reaped by an earlier call, so pid_ is tested as
        // well.
        const bool ended = WaitForExit(0).has_value() || pid_ <= 0;
        if (ended || Clock::now() >= deadline) {
            // The condition may have come true after the last check, for instance through the
            // server's final work, so it is asked once more.
            return condition();
        }
        std::this_thread::sleep_for(kConditionPause);
    }
}

std::optional<int> ServerProcess::WaitForExit(int seconds) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            // Forgets the pid once reaped, since the system may give the number to another
            // process.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (ended < 0 && errno != EINTR) {
            pid_ = -1;
            return -1;
        }
        // The deadline is tested after waitpid, so 0 seconds means exactly one look without
        // sleeping.
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

bool ServerProcess::GroupStillRunsAfter(int seconds) const {
    if (group_ < 0) {
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // The tasks are the server's children, not this process's, so waitpid cannot wait for them and
    // the group is polled.
    while (GroupExists(group_)) {
        if (Clock::now() >= deadline) {
            return true;
        }
        std::this_thread::sleep_for(kPollPause);
    }
    return false;
}

} // namespace tool_test
