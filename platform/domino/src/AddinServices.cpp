/* AddinServices.cpp - the services of a server add-in task: stop test, pass loop, interval tests, status line and
 * console lines.
 *
 * A stop is requested by SIGTERM (the handler is installed when the process starts as a server task), by the
 * console through the host, by the death of the server that started the task, or by NSTANDIN_RequestStop. The status
 * line is kept in memory and, in a server task, in <data>/.standin/tasks/<task>.status for the host's "show tasks".
 * The interval tests run on the stand-in clock, one count per interval value; within one pass (between two AddInIdle
 * calls) every test of one value gets the same answer, so the task's gates that share an interval all open in the
 * same pass. Nothing here fails: a status file that cannot be written only loses the console's view of it. */
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "domino/addin.h"
#include "domino/os.h"
#include "domino/standin.h"
#include "support/FileModes.h"

#include "Controls.h"
#include "Runtime.h"
#include "ServerTask.h"
#include "Text.h"

namespace {

volatile std::sig_atomic_t signalledStop = 0;

void OnStopSignal(int) {
    signalledStop = 1;
}

struct AddinState {
    std::mutex mutex;
    bool started = false;
    long long startHundredths = 0;
    DWORD idleCalls = 0;
    struct IntervalCount {
        long long start = 0;  // hundredths at the count's start
        DWORD passOfTrue = 0; // the pass (AddInIdle calls so far) in which it last answered TRUE
        bool answeredTrue = false;
    };
    std::map<DWORD, IntervalCount> intervals; // per distinct interval
    std::string statusText;
};

AddinState &State() {
    static AddinState *state = new AddinState;
    return *state;
}

long long NowHundredths() {
    return standin::Controls::Instance().NowHundredths();
}

// The task's start on the stand-in clock, taken at the first add-in service call or at the task's start.
long long StartLocked(AddinState &state) {
    if (!state.started) {
        state.started = true;
        state.startHundredths = NowHundredths();
    }
    return state.startHundredths;
}

bool StopRequested() {
    return signalledStop != 0 || standin::Controls::Instance().StopRequested();
}

void WriteStatusFile(const std::string &task, const std::string &text) {
    char data[MAXPATH] = {0};
    if (OSGetDataDirectory(data) == 0 || task.empty() || task.find('/') != std::string::npos)
        return;
    const std::string dir = std::string(data) + "/.standin/tasks";
    ::mkdir((std::string(data) + "/.standin").c_str(), support::kServerFolderMode);
    ::mkdir(dir.c_str(), support::kServerFolderMode);
    const std::string path = dir + "/" + task + ".status";
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, support::kServerFileMode);
    if (fd < 0)
        return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0)
        ::unlink(temp.c_str());
}

} // namespace

namespace standin {

std::string TaskName() {
    if (const char *task = std::getenv("NSTANDIN_TASK"); task != nullptr && *task != '\0')
        return task;
    char exe[MAXPATH] = {0};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "task";
    std::string path(exe, static_cast<size_t>(n));
    return path.substr(path.find_last_of('/') + 1);
}

void InstallStopSignal() {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    // A file-size limit then fails the write like a full disk does, instead of ending the task.
    ::signal(SIGXFSZ, SIG_IGN);
    AddinState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    StartLocked(state);
}

void StopWithServer() {
    const char *server = std::getenv("NSTANDIN_SERVER_PID");
    if (server == nullptr || *server == '\0')
        return; // not started by the server
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The server may have died before the signal was armed; then the parent is already another process.
    if (std::to_string(::getppid()) != server)
        signalledStop = 1;
}

} // namespace standin

void AddInSetStatus(WORD code, const char *text) {
    (void)code; // the status-line code is kept by the caller's convention, not interpreted
    const std::string value(standin::CText(text, 1024));
    {
        AddinState &state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.statusText = value;
    }
    if (std::getenv("NSTANDIN_TASK") != nullptr)
        WriteStatusFile(standin::TaskName(), value);
}

BOOL AddInShouldTerminate(void) {
    return StopRequested() ? TRUE : FALSE;
}

BOOL AddInIdle(void) {
    const standin::AddinSettings settings = standin::Controls::Instance().Addin();
    DWORD call = 0;
    {
        AddinState &state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        StartLocked(state);
        call = ++state.idleCalls;
    }
    if (StopRequested())
        return TRUE;
    if (settings.passes != 0 && call > settings.passes)
        return TRUE;
    if (call > 1) {
        // Wait the pass period in short slices so that a stop ends the wait early.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.paceMs);
        while (!StopRequested() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return StopRequested() ? TRUE : FALSE;
}

BOOL AddInSecondsHaveElapsed(DWORD seconds) {
    const standin::AddinSettings settings = standin::Controls::Instance().Addin();
    if (settings.mode == standin::AddinSettings::Mode::Never)
        return FALSE;
    if (settings.mode == standin::AddinSettings::Mode::Always)
        return TRUE;
    AddinState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const long long now = NowHundredths();
    auto it = state.intervals.find(seconds);
    if (it == state.intervals.end())
        it = state.intervals.emplace(seconds, AddinState::IntervalCount{StartLocked(state)}).first;
    AddinState::IntervalCount &count = it->second;
    if (count.answeredTrue && count.passOfTrue == state.idleCalls)
        return TRUE;
    if (now - count.start >= static_cast<long long>(seconds) * 100) {
        count = {now, state.idleCalls, true};
        return TRUE;
    }
    return FALSE;
}

void AddInLogMessageText(const char *text, STATUS status) {
    std::string line = standin::TaskName() + ": " + std::string(standin::CText(text, standin::kConsoleTextLimit));
    if (status != NOERROR)
        line += ": " + standin::StatusText(status);
    standin::ConsoleLog(line);
}
