/* Launcher.h - starts the server's task programs, every one from the launcher's own thread.
 *
 * A task's parent-death signal fires when the thread that started it ends, and the thread that asks for a start (a
 * console connection, the end of standard input) may end first; so every start runs on the one thread the launcher
 * keeps for its whole life. A task gets /dev/null as its standard input, one pipe for its standard output and error,
 * the program directory as its working folder, its start channel (when the server waits for it) as descriptor
 * kTaskDescriptor, default signal handling with SIGINT and SIGHUP blocked (a terminal sends them to the whole
 * process group; the server stops its tasks itself), and the environment it is given plus its own variables. A start
 * that fails throws LaunchError with the system's reason; nothing is left open then. */
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace host {

class LaunchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Launcher {
public:
    struct Request {
        std::string name;                     // the task's name, NSTANDIN_TASK
        std::string program;                  // absolute path, also its first argument
        std::string folder;                   // its working folder
        std::string iniPath;                  // NSTANDIN_NOTESINI
        std::vector<std::string> environment; // "NAME=value" entries; the task's own variables replace theirs
        int startChannel = -1;                // the task's end of its start channel; -1: the server does not wait
    };
    struct Started {
        pid_t pid = 0;
        int output = -1; // the read end of the task's standard output and error, the caller's to close
    };

    Launcher();
    // Runs the starts still asked for, then ends the thread.
    ~Launcher();
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;

    Started Launch(const Request &request);
    // Runs `job` on the launcher's thread and answers its result.
    int Call(std::function<int()> job);

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<int()>> jobs_;
    bool ending_ = false;
    std::thread thread_;
};

} // namespace host
