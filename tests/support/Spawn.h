// Spawn - the one way the tests start a child program: without a shell, so no argument is ever parsed again.
//
// The program is a path, or a bare name looked up in PATH. The child runs in the given directory with exactly the given
// argument vector and an environment made of this process's variables, less every NSTANDIN_ and PLATWIN_ one, with the
// ones given added or replaced. Its standard input, output and error output are the descriptors given, or /dev/null
// for the input. Failure to start throws std::runtime_error.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tool_test {

// For SpawnRequest::outputFd and errorFd: the output goes to /dev/null.
inline constexpr int kSilent = -2;

struct SpawnRequest {
    std::string path{};                   // the program file
    std::vector<std::string> arguments{}; // argument 0 included
    std::vector<std::pair<std::string, std::string>> environment{};
    std::string directory{};
    int inputFd = -1;             // -1: /dev/null
    int outputFd = -1;            // -1: this process's; kSilent: /dev/null
    int errorFd = -1;             // -1: this process's; kSilent: /dev/null
    bool ownProcessGroup = false; // so that the child and its own children can be signalled together
};

pid_t Spawn(const SpawnRequest &request);

struct RunOutput {
    std::vector<std::string> lines; // standard output cut at each "\n"; a last line without one is kept
    std::string output;             // standard output as it came
    std::string errorOutput;
    int exitCode = -1; // -1 when the program did not end normally
};

// Runs a program to its end (arguments: argument 0 included), reading its output and error output; throws
// std::runtime_error when it cannot be started.
RunOutput RunProgram(const std::string &path, const std::vector<std::string> &arguments,
                     const std::vector<std::pair<std::string, std::string>> &environment = {},
                     const std::string &directory = {});

// Output cut into lines as RunOutput::lines is: at each "\n", a last line without one kept.
std::vector<std::string> SplitLines(const std::string &text);

} // namespace tool_test
