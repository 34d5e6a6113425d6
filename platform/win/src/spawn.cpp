// CreateProcessA over posix_spawn, and CloseHandle for the handles it hands out.
//
// The command line is split as Windows programs split theirs, so the arguments reach the new program exactly as
// written, without a shell. The child is collected by a thread of its own once it ends; nobody waits for it.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "win/error.h"
#include "win/process.h"

#include "path.h"

extern char **environ;

namespace win {

namespace {

// A process or thread handle of CreateProcessA; both name the one child.
struct ProcessObject {
    pid_t pid;
};

std::mutex handlesMutex;
std::set<ProcessObject *> handles;

HANDLE NewHandle(pid_t pid) {
    auto *object = new ProcessObject{pid};
    std::lock_guard<std::mutex> lock(handlesMutex);
    handles.insert(object);
    return object;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The program name: up to the closing quote when it starts with one, else up to the first blank; no escapes.
std::size_t ReadProgramName(const std::string &line, std::string &name) {
    std::size_t at = 0;
    if (at < line.size() && line[at] == '"') {
        const std::size_t close = line.find('"', at + 1);
        name = line.substr(at + 1, (close == std::string::npos ? line.size() : close) - at - 1);
        return close == std::string::npos ? line.size() : close + 1;
    }
    while (at < line.size() && !IsBlank(line[at]))
        name += line[at++];
    return at;
}

// The arguments of a command line: blanks separate them; a quote starts or ends a quoted run, "" inside one stands
// for a quote; 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal quote; other backslashes
// are literal.
std::vector<std::string> SplitCommandLine(const std::string &line) {
    std::vector<std::string> arguments;
    if (line.empty())
        return arguments;
    std::string name;
    std::size_t at = ReadProgramName(line, name);
    arguments.push_back(name);
    while (true) {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        if (at >= line.size())
            break;
        std::string argument;
        bool quoted = false;
        while (at < line.size() && (quoted || !IsBlank(line[at]))) {
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') {
                ++backslashes;
                ++at;
            }
            if (at < line.size() && line[at] == '"') {
                // 2n backslashes and a quote: n backslashes, the quote delimits; 2n+1: n backslashes and a quote.
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    argument += '"'; // "" inside quotes stands for one quote
                    ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
            } else {
                argument.append(backslashes, '\\');
                if (at < line.size() && (quoted || !IsBlank(line[at])))
                    argument += line[at++];
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

} // namespace

BOOL CreateProcessA(const char *applicationName, char *commandLine, void *, void *, BOOL inheritHandles,
                    DWORD creationFlags, void *environment, const char *currentDirectory, STARTUPINFOA *,
                    PROCESS_INFORMATION *processInformation) {
    if (processInformation == nullptr || (applicationName == nullptr && commandLine == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> arguments = SplitCommandLine(commandLine != nullptr ? commandLine : "");
    const std::string program = detail::resolvePath(applicationName != nullptr ? applicationName : arguments.at(0));
    if (arguments.empty())
        arguments.push_back(program);

    // Windows knows no execute bit: a program file is runnable by its owner.
    struct stat status {};
    if (::stat(program.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IXUSR) == 0)
        ::chmod(program.c_str(), (status.st_mode & 07777) | S_IXUSR);

    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // An environment block is "NAME=value\0...\0\0".
    std::vector<char *> envp;
    if (environment != nullptr) {
        for (char *entry = static_cast<char *>(environment); *entry != '\0'; entry += std::strlen(entry) + 1)
            envp.push_back(entry);
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (currentDirectory != nullptr)
        posix_spawn_file_actions_addchdir_np(&actions, detail::resolvePath(currentDirectory).c_str());
    if (!inheritHandles)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A new process starts with no signal blocked, as on Windows, whatever its caller blocks (the server's tasks
    // leave a terminal's stop signals to the server).
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGMASK;
    if ((creationFlags & CREATE_NEW_PROCESS_GROUP) != 0) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                                    environment != nullptr ? envp.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        SetLastError(error == ENOENT || error == ENOTDIR ? ERROR_FILE_NOT_FOUND
                     : error == EACCES                   ? ERROR_ACCESS_DENIED
                     : error == ENOEXEC                  ? ERROR_BAD_EXE_FORMAT
                                                         : ERROR_GEN_FAILURE);
        return FALSE;
    }
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    processInformation->hProcess = NewHandle(pid);
    processInformation->hThread = NewHandle(pid);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    auto *object = static_cast<ProcessObject *>(handle);
    {
        std::lock_guard<std::mutex> lock(handlesMutex);
        if (handles.erase(object) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete object;
    return TRUE;
}

} // namespace win
