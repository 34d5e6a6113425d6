// ServerProcess - the server stand-in nserver of the test installation, running while the object lives.
//
// Start launches nserver from the program directory in a process group of its own and waits, up to a generous
// deadline, until it reports that its tasks are started. WaitUntil polls a condition while the server runs, such as a
// task's work showing in a database. WaitForExit waits for the server to end by itself (after a "quit" on its console)
// and answers its exit code. Whatever of the group still runs when the object goes, the server and every task it
// started, is asked to stop with SIGTERM and killed after a grace period, so no test leaves a process behind, also when
// it fails half-way.
#pragma once

#include <functional>
#include <optional>
#include <sys/types.h>

namespace tool_test {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Throws std::runtime_error when the server does not start or does not get ready in time.
    void Start();
    // Whether the condition came to hold before the deadline; false at once when the server ended without it.
    bool WaitUntil(const std::function<bool()> &condition, int seconds);
    // The exit code (-1 for a signal) once the server has ended, or nothing when it still runs at the deadline.
    std::optional<int> WaitForExit(int seconds);
    // Whether a process of the server's group (the server or one of its tasks) still exists; waits up to the
    // deadline for the group to empty.
    bool GroupStillRunsAfter(int seconds) const;

private:
    pid_t pid_ = -1;   // the server while it has not been reaped
    pid_t group_ = -1; // its process group, which its tasks share
};

} // namespace tool_test
