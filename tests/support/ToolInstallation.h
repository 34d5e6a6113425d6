// ToolInstallation - a stand-in installation in a temporary folder, and runs of the console tools inside it.
//
// Made once per test process: a copy of the built program directory, notes.ini and the data directory written by
// "nsfctl setup" with the built template, and NSTANDIN_NOTESINI naming that notes.ini so that this process reads the
// same databases through the API. RunTool starts a program of the copy as a child process, without a shell, and
// answers its output lines, its error output and its exit code. Failures to set anything up throw
// std::runtime_error; the folder is removed when the process ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "domino/types.h"

#include "tests/support/Spawn.h"

namespace tool_test {

struct ToolRun {
    std::string program{};                // a file name in the program directory
    std::vector<std::string> arguments{}; // after the program's name
    // Added to the child's environment, which is this process's without any NSTANDIN_ or PLATWIN_ variable.
    std::vector<std::pair<std::string, std::string>> environment{};
    std::string invokedAs{}; // argument 0; empty: "./" + program
    std::string directory{}; // working directory; empty: the program directory
    // A program and its arguments that start the tool, whose path and arguments follow them (such as a change of
    // user); empty: the tool is started itself.
    std::vector<std::string> launcher{};
};

// The build whose program directory the installation copies: RV_BUILD_DIR, else the folder above this program's.
std::string BuildDirectory();
const std::string &RootDirectory();
const std::string &ProgramDirectory();
const std::string &DataDirectory();
// The built template that the installation started with.
std::string TemplateSource();

RunOutput RunTool(const ToolRun &run);
// Runs a tool's entry routine in this process as the program would run: argument 0 the program, argument 1 a program
// directory of the installation whose files are links to the build's (so its API library is the one this process has
// loaded already, and what the tool writes beside it stays out of the build), the given ones after it. Answers its
// exit code and the lines of its standard output (its error output is not captured); the working directory that the
// run enters is left again.
RunOutput RunInProcess(int (*entry)(int, char **), const std::string &program,
                       const std::vector<std::string> &afterDirectory);
// The usual run of a tool: the program directory as its first argument, the given ones after it, and the status
// injections of NSTANDIN_INJECT when inject is not empty.
ToolRun ToolCall(const std::string &program, const std::vector<std::string> &afterDirectory,
                 const std::string &inject = "");
// Runs rvmkconf as the installer does; throws when it does not end with 1.
void CreateConfigurationDatabase();

// A fresh path for the stand-in's call log of one run (NSTANDIN_CALLLOG); the file does not exist yet.
std::string NewCallLogPath();
// The names of the API calls in a call log, in order; empty when the log does not exist.
std::vector<std::string> CalledFunctions(const std::string &callLogPath);

// The status text the stand-in gives for a status.
std::string StatusText(STATUS status);
// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string &path);

} // namespace tool_test
