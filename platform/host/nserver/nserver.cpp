/* nserver.cpp - the server stand-in: starts the ServerTasks as child processes, gathers their output into the
 * console log, shows every line of the console log on its standard output and serves console commands.
 *
 * Commands come one per connection on <data>/.standin/console.sock and as lines on standard input; "help" lists
 * them. "quit", "exit", SIGTERM, SIGINT and SIGHUP stop every task in reverse start order (SIGTERM, then SIGKILL after
 * 30 s in all), take away ready, nserver.pid and the socket, say "Server stopped" and end the server with 0. A task
 * that cannot be started is logged and skipped; a second server on one data directory ("a server already runs on
 * data directory <dir> (pid <n>)"), a notes.ini that cannot be read ("cannot read notes.ini <path>: <reason>"), a
 * ServerName that is nobody's mail server (MailServerCheck) or a console socket that cannot be made end the start
 * with 1. The ready and nserver.pid files of a server that ended without its stop are replaced at the next start,
 * with a line. The console log is kept from others and shows control characters escaped, and so does the standard
 * output; tasks never outlive the server: when it dies, even by SIGKILL, each task gets SIGTERM from the kernel and
 * stops. The threads' work is in units of their own (the launcher, the task table, the console echo, the start
 * channel); this file holds the start, the settings and the console commands, over one record of the server's
 * state. */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "domino/api.h"
#include "support/AsciiText.h"
#include "support/FileModes.h"
#include "support/IniFile.h"
#include "support/SendAll.h"

#include "ConsoleEcho.h"
#include "ConsoleText.h"
#include "Directory.h"
#include "FolderCheck.h"
#include "Launcher.h"
#include "MailServerCheck.h"
#include "SettingsCheck.h"
#include "StartChannel.h"
#include "TaskProgram.h"
#include "TaskTable.h"

extern char **environ;

namespace {

constexpr auto kStopBudget = std::chrono::seconds(30);
// How long the server waits for its own SMTP listener or router to say it works; a router may first wait for one
// that still ends on this data directory.
constexpr auto kStartBudget = std::chrono::seconds(60);
constexpr size_t kMaxCommand = 1024;
constexpr int kServerFailed = 1;

// What the server is, from notes.ini and its folders.
struct Settings {
    std::string serverName, dataDir, programDir, iniPath, standinDir, socketPath;
};

// The server's running state, shared by its threads: the main thread, the console's and the standard input's.
struct Server {
    explicit Server(const Settings &given)
        : settings(given), tasks(host::ConsoleLine),
          echo(given.standinDir + "/console.log", [this](std::string_view lines) { Print(lines); }) {}

    // Writes on standard output, one writer at a time.
    void Print(std::string_view text) {
        std::lock_guard<std::mutex> lock(outputMutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    const Settings settings;
    std::mutex outputMutex;
    std::mutex startMutex; // held over a task's start, so that a stop that begins meanwhile does not miss the task
    bool stopping = false; // guarded by startMutex
    host::Launcher launcher;
    host::TaskTable tasks;
    host::ConsoleEcho echo;
};

using host::ConsoleText;
using host::Ini;

// Console commands arrive with their line ends.
std::string Trim(std::string_view text) {
    return std::string(support::Trim(text, support::kBlanksAndLineEnds));
}

void Log(const std::string &text) {
    host::ConsoleLine(host::TaskTable::kServerTag, text);
}

bool IsExecutable(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program of a task entry; empty when there is none.
std::string ProgramOf(const Settings &settings, const std::string &entry) {
    if (entry.empty() || entry.find('/') != std::string::npos || entry == "." || entry == "..")
        return "";
    const std::string lowered = support::AsciiLower(entry);
    if (lowered == "router")
        return settings.programDir + "nrouter.exe";
    if (lowered == "smtp")
        return settings.programDir + "nsmtp.exe";
    for (const std::string &candidate : {settings.programDir + entry, settings.programDir + entry + ".exe"})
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

// Starts a task and has the table watch it; the caller holds server.startMutex. With `channel`, the task gets the
// task's end of that start channel. Throws LaunchError or TaskTableError.
host::TaskTable::Task StartLocked(Server &server, const std::string &name, const std::string &program,
                                  host::StartChannel *channel = nullptr) {
    host::Launcher::Request request{name,
                                    program,
                                    server.settings.programDir,
                                    server.settings.iniPath,
                                    {},
                                    channel != nullptr ? channel->TaskEnd() : -1};
    for (char **e = environ; *e != nullptr; ++e)
        request.environment.emplace_back(*e);
    const host::Launcher::Started started = server.launcher.Launch(request);
    if (channel != nullptr)
        channel->TaskStarted();
    const host::TaskTable::Id id = server.tasks.Add(name, program, started.pid, started.output);
    return host::TaskTable::Task{id, name, program, started.pid};
}

std::string LoadTask(Server &server, const std::string &name) {
    std::lock_guard<std::mutex> lock(server.startMutex);
    if (server.stopping)
        return "Server is shutting down";
    if (server.tasks.Find(name))
        return "Task " + name + " is already running";
    const std::string program = ProgramOf(server.settings, name);
    if (program.empty() || !IsExecutable(program))
        return "Task " + name + " not found";
    try {
        const host::TaskTable::Task task = StartLocked(server, name, program);
        std::string started = "Task " + name + " started (pid " + std::to_string(task.pid) + ")";
        Log(started); // the console log holds every start, not only those of the server's own start
        return started;
    } catch (const std::runtime_error &e) {
        return "Task " + name + " could not be started: " + e.what();
    }
}

// Waits for the word of a task that reports its start on `channel`: true once it is ready; false and the reason
// when it could not start, ended first or said nothing within kStartBudget.
bool AwaitStart(Server &server, const host::TaskTable::Task &task, host::StartChannel &channel, std::string &reason) {
    reason = channel.Await(kStartBudget, [&](host::StartChannel::Clock::time_point deadline) {
        return server.tasks.EndingBy(task.id, deadline);
    });
    return reason.empty();
}

std::string StatusLine(const Settings &settings, const host::TaskTable::Task &task) {
    std::ifstream in(settings.standinDir + "/tasks/" + task.name + ".status");
    std::string line;
    if (!std::getline(in, line) || line.empty())
        return "Running";
    return line;
}

std::string ShowTasks(Server &server) {
    std::string answer;
    for (const host::TaskTable::Task &task : server.tasks.Running()) {
        char line[128];
        std::snprintf(line, sizeof line, "%-16s %-8d ", task.name.c_str(), static_cast<int>(task.pid));
        answer += line + StatusLine(server.settings, task) + "\n";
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
std::string Run(Server &server, const std::string &raw, bool &quit) {
    const Settings &settings = server.settings;
    const std::string command = Trim(raw);
    const std::string lowered = support::AsciiLower(command);
    if (lowered == "help")
        return kHelp;
    if (lowered == "show tasks")
        return ShowTasks(server);
    if (lowered == "show server")
        return "Server name: " + settings.serverName + "\nData directory: " + settings.dataDir +
               "\nProgram directory: " + settings.programDir + "\nBuild version: " + BuildVersion() + "\n";
    if (lowered == "show heartbeat")
        return settings.serverName + " is alive\n";
    if (lowered == "quit" || lowered == "exit") {
        quit = true;
        return "Server shutting down\n";
    }
    if (lowered.rfind("load ", 0) == 0) {
        const std::string name = Trim(command.substr(5));
        if (!name.empty())
            return LoadTask(server, name) + "\n";
    }
    if (lowered.rfind("tell ", 0) == 0) {
        const std::string rest = Trim(command.substr(5));
        const size_t blank = rest.find_last_of(" \t");
        const std::string verb = blank == std::string::npos ? "" : support::AsciiLower(rest.substr(blank + 1));
        const std::string name = blank == std::string::npos ? "" : Trim(rest.substr(0, blank));
        if (!name.empty() && (verb == "quit" || verb == "q")) {
            const auto task = server.tasks.Find(name);
            if (!task || !server.tasks.Signal(task->id, SIGTERM))
                return "Task " + name + " is not running\n";
            return "Asking " + name + " to quit\n";
        }
    }
    return "Unknown command: " + command + "\n";
}

// One console command's answer, each line's control characters escaped: it repeats names and commands that came
// from outside, and it ends up on a terminal.
std::string Execute(Server &server, const std::string &raw, bool &quit) {
    const std::string answer = Run(server, raw, quit);
    std::string shown;
    for (size_t start = 0; start < answer.size();) {
        const size_t lf = std::min(answer.find('\n', start), answer.size());
        shown += ConsoleText(std::string_view(answer).substr(start, lf - start));
        if (lf < answer.size())
            shown += '\n';
        start = lf + 1;
    }
    return shown;
}

void RequestShutdown() {
    ::kill(::getpid(), SIGTERM);
}

void ServeConsole(Server &server, int listener) {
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
        const bool tooLong = command.size() > kMaxCommand;
        if (tooLong || ended || command.find('\n') != std::string::npos) { // else nothing arrived in time
            // The command comes before what it does in the console log.
            Log("Console: " + Trim(command.substr(0, std::min(command.find('\n'), command.size()))));
            const std::string answer =
                tooLong ? "Command too long\n" : Execute(server, command.substr(0, command.find('\n')), quit);
            support::SendAll(fd, answer); // a client that went away misses its answer, nothing more
        }
        ::close(fd);
        if (quit)
            RequestShutdown();
    }
}

void ServeStandardInput(Server &server) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (Trim(line).empty())
            continue;
        bool quit = false;
        server.Print(Execute(server, line, quit));
        if (quit)
            RequestShutdown();
    }
}

// The console socket; a path too long for a socket address is bound through the folder's descriptor.
int BindConsole(const Settings &settings) {
    const std::string &path = settings.socketPath;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string bindPath = path;
    int dirFd = -1;
    if (bindPath.size() >= sizeof address.sun_path) {
        dirFd = ::open(settings.standinDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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

void StopTasks(Server &server) {
    {
        std::lock_guard<std::mutex> lock(server.startMutex);
        server.stopping = true;
    }
    server.tasks.StopAll(kStopBudget);
}

// Stops the tasks, takes the server's files away and ends the process with `code`.
[[noreturn]] void EndServer(Server &server, int code) {
    StopTasks(server);
    ::unlink(server.settings.socketPath.c_str());
    ::unlink((server.settings.standinDir + "/ready").c_str());
    ::unlink((server.settings.standinDir + "/nserver.pid").c_str());
    Log("Server stopped");
    server.echo.Show();
    NotesTerm();
    std::fflush(stdout);
    std::_Exit(code); // detached console and output threads may still be blocked in reads
}

// Starts the tasks of ServerTasks in order; empty when all started, else the line that says which of the server's
// own tasks could not start and why. An add-in that cannot be started is logged and left out.
std::string StartTasks(Server &server) {
    for (const std::string &entry : support::ListEntries(Ini("ServerTasks", ""))) {
        const std::string program = ProgramOf(server.settings, entry);
        const bool own = IsServerOwnTask(program);
        if (program.empty() || !IsExecutable(program)) {
            if (own)
                return "Task " + entry + " could not start: " + program + " is missing or not a program";
            Log("Task " + entry + " has no program; skipped");
            continue;
        }
        std::string error;
        host::StartChannel channel;
        host::TaskTable::Task task;
        try {
            if (own)
                channel = host::StartChannel::ForServer();
            std::lock_guard<std::mutex> lock(server.startMutex);
            task = StartLocked(server, entry, program, own ? &channel : nullptr);
        } catch (const std::runtime_error &e) {
            if (own)
                return "Task " + entry + " could not start: " + e.what();
            Log("Task " + entry + " could not be started: " + e.what());
            continue;
        }
        Log("Task " + entry + " started (pid " + std::to_string(task.pid) + ")");
        if (own && !AwaitStart(server, task, channel, error))
            return "Task " + entry + " could not start: " + error;
    }
    return {};
}

// Whether this server reaches another by its name, as the router does for a mail file there (StandIn_Servers).
bool ReachesServer(const std::string &server) {
    WORD count = 0;
    WORD total = 0;
    DHANDLE list = NULLHANDLE;
    if (NAMEGetAddressBooks(server.c_str(), 0, &count, &total, &list) != NOERROR)
        return false;
    OSMemFree(list);
    return true;
}

// The pid nserver.pid holds; 0 when there is none.
pid_t RecordedPid(const Settings &settings) {
    std::ifstream in(settings.standinDir + "/nserver.pid");
    long pid = 0;
    return in >> pid && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Takes the data directory for this server's life: the lock ends with the process, however it ends, and no task
// inherits it. False when another server holds it; `holder` is then its pid, 0 when it cannot be told.
bool LockDataDirectory(const Settings &settings, pid_t &holder) {
    holder = 0;
    const int fd = ::open(settings.standinDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return true; // kept open; where no lock can be taken, the console socket still tells a running server
    ::close(fd);
    // The holder writes its pid right after taking the lock; a server that has only just started is given a moment,
    // and a file left by a killed server names no running process.
    constexpr int kPidTries = 10;
    for (int i = 0; i < kPidTries && holder <= 0; ++i) {
        const pid_t pid = RecordedPid(settings);
        if (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM))
            holder = pid;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Takes away what a server that ended without its stop (killed, or the machine went down) left behind, so that
// nobody takes this server for one that runs, writes this server's pid and answers the line that says so; empty
// when nothing was left. The caller holds the data directory's lock and its console socket, so no other server of it
// runs.
std::string ReplaceLeftBehind(const Settings &settings) {
    const pid_t before = RecordedPid(settings);
    std::vector<std::string> found;
    for (const char *name : {"ready", "nserver.pid"})
        if (::unlink((settings.standinDir + "/" + name).c_str()) == 0)
            found.emplace_back(name);
    ::unlink((settings.standinDir + "/smtp.port").c_str()); // the listener writes its own, also after a clean stop
    std::ofstream(settings.standinDir + "/nserver.pid", std::ios::trunc) << ::getpid() << "\n";
    if (found.empty())
        return {};
    return "Replaced " + (found.size() == 1 ? found[0] : found[0] + " and " + found[1]) +
           " of a server that ended without stopping" +
           (before > 0 ? " (pid " + std::to_string(before) + ")" : std::string());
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
    Settings settings;
    const char *ini = std::getenv("NSTANDIN_NOTESINI");
    settings.iniPath = ini != nullptr && *ini != '\0' ? ini : ExecutableDirectory() + "notes.ini";
    if (std::string reason; !Readable(settings.iniPath, reason)) {
        std::fprintf(stderr, "nserver: cannot read notes.ini %s: %s\n", settings.iniPath.c_str(), reason.c_str());
        return 1;
    }
    if (const STATUS status = NotesInit(); status != NOERROR) {
        std::fprintf(stderr, "nserver: %s\n", host::StatusText(status).c_str());
        return 1;
    }
    char dir[MAXPATH] = {0};
    OSGetDataDirectory(dir);
    settings.dataDir = dir;
    OSGetExecutableDirectory(dir);
    settings.programDir = dir;
    settings.serverName = Ini("ServerName", "");
    // Statistics, profiles and the console name the server by it; a nameless server would import no user.
    if (settings.serverName.empty()) {
        std::fprintf(stderr, "nserver: notes.ini %s names no ServerName\n", ConsoleText(settings.iniPath).c_str());
        return kServerFailed;
    }
    // A server named unlike every mail server of its directory would accept each message and deliver none.
    if (std::vector<host::Person> people; host::Directory::People(people) == NOERROR)
        if (const std::string problem = host::MailServerCheck::Problem(people, settings.serverName, ReachesServer);
            !problem.empty()) {
            std::fprintf(stderr, "nserver: %s\n", problem.c_str());
            return kServerFailed;
        }
    settings.standinDir = settings.dataDir + "/.standin";
    settings.socketPath = settings.standinDir + "/console.sock";
    // A data directory that may not be written is said as such here, not as a missing socket folder later.
    const auto makeFolder = [](const std::string &folder) {
        if (::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST)
            return true;
        std::fprintf(stderr, "nserver: cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
        return false;
    };
    if (!makeFolder(settings.standinDir))
        return 1;
    if (pid_t holder = 0; !LockDataDirectory(settings, holder)) {
        std::fprintf(stderr, "nserver: a server already runs on data directory %s%s\n", settings.dataDir.c_str(),
                     holder > 0 ? (" (pid " + std::to_string(holder) + ")").c_str() : "");
        return 1;
    }
    if (!makeFolder(settings.standinDir + "/tasks"))
        return 1;
    CloseToOthers(settings.standinDir + "/console.log");

    // Signals are taken by sigwait in the main thread only; children get them back by the spawn attributes. A hang-up
    // of the terminal or a Ctrl-C stops the server as SIGTERM does.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int stop : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stopSignals, stop);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const int console = BindConsole(settings);
    if (console < 0) {
        std::fprintf(stderr, "nserver: cannot listen on %s: %s\n", settings.socketPath.c_str(), std::strerror(errno));
        return 1;
    }
    // No server answers on the data directory: its files are this server's from here.
    const std::string leftBehind = ReplaceLeftBehind(settings);
    // Lives to the process's end: main never returns from here, EndServer ends the process.
    Server server(settings);
    server.echo.Start();
    Log("Server " + settings.serverName + " starting; data directory " + settings.dataDir);
    if (!leftBehind.empty())
        Log(leftBehind);
    // A slip in notes.ini is named at once, not found out later from mail that does not flow.
    if (std::vector<std::string> lines; support::ini::ReadLines(settings.iniPath, lines) == 0)
        for (const std::string &slip : host::SettingsCheck::Slips(lines))
            Log(slip);
    // A folder that a tool run as another user made keeps every task out of its files there; said once, here.
    for (const std::string &folder : host::FolderCheck::Unwritable(settings.dataDir, host::Writer::OfThisProcess()))
        Log(folder);

    // A server without its listener or router would take or deliver no mail while a start script waits in vain.
    if (const std::string failure = StartTasks(server); !failure.empty()) {
        Log(failure);
        EndServer(server, kServerFailed);
    }
    std::ofstream(settings.standinDir + "/ready", std::ios::trunc) << "ready\n";
    std::thread(ServeConsole, std::ref(server), console).detach();
    std::thread(ServeStandardInput, std::ref(server)).detach();

    int signal = 0;
    sigwait(&stopSignals, &signal);
    Log("Server shutting down");
    EndServer(server, 0);
}
