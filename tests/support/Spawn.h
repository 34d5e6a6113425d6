// Spawn - starts a program of the test installation as a child process, without a shell.
//
// The child runs in the given directory with exactly the given argument vector and an environment made of this
// process's variables, less every NSTANDIN_ and PLATWIN_ one, with the ones given added or replaced. Its standard input
// is /dev/null; its output and error output go to the descriptors given. Failure to start throws std::runtime_error.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tool_test {

struct SpawnRequest {
    std::string path{};                   // the program file
    std::vector<std::string> arguments{}; // argument 0 included
    std::vector<std::pair<std::string, std::string>> environment{};
    std::string directory{};
    int outputFd = -1;
    int errorFd = -1;
    bool ownProcessGroup = false; // so that the child and its own children can be signalled together
};

pid_t Spawn(const SpawnRequest &request);

} // namespace tool_test
