// Spawn - posix_spawn with a cleaned environment, a working directory and redirected output; whole runs read both
// output pipes at once, so a child that fills one of them never waits on the other.
#include "tests/support/Spawn.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// The environment of this process as "name=value" strings, ended by a null pointer; POSIX leaves
// its declaration to the program.
extern char **environ;

namespace tool_test {

namespace {

// The stand-in's test controls of this process must not leak into the child, which gets only those asked for.
bool IsTestControl(const char *entry) {
    // The lengths 9 and 8 cover the prefixes with their underscore.
    return std::strncmp(entry, "NSTANDIN_", 9) == 0 || std::strncmp(entry, "PLATWIN_", 8) == 0;
}

// A variable the request gives again: the child sees only the given value.
bool IsReplaced(const char *entry, const std::vector<std::pair<std::string, std::string>> &given) {
    for (const auto &[name, value] : given) {
        // The "=" test makes the whole name match: a given TMP does not replace "TMPDIR=/x", whose
        // character at index 3 is "D". Equal prefixes guarantee that the entry is long enough for
        // this index.
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') {
            return true;
        }
    }
    return false;
}

} // namespace

// Builds the environment and argument arrays, lists the descriptor changes to be made in the
// child, and starts it. The caller owns the returned pid and has to reap it.
pid_t Spawn(const SpawnRequest &request) {
    std::vector<std::string> environment;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (!IsTestControl(*entry) && !IsReplaced(*entry, request.environment)) {
            environment.emplace_back(*entry);
        }
    }
    // Added after the filter, so a test control that the request names does reach the child.
    for (const auto &[name, value] : request.environment) {
        environment.push_back(name + "=" + value);
    }
    // posix_spawn wants pointers to writable characters, so the arguments are copied. argv and
    // envp point into the strings of these vectors, which must stay unchanged until the call is
    // done.
    std::vector<std::string> arguments = request.arguments;
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    envp.reserve(environment.size() + 1);
    for (std::string &entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (request.inputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, request.inputFd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // A descriptor of -1 matches neither branch, so the child keeps this process's stream. The
    // copy made by dup2 stays open across exec even when the original is marked close-on-exec.
    for (const auto &[fd, target] : {std::pair{request.outputFd, 1}, std::pair{request.errorFd, 2}}) {
        if (fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, fd, target);
        } else if (fd == kSilent) {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        }
    }
    if (!request.directory.empty()) {
        // The change of directory happens in the child only, so this process keeps its own; a
        // relative program path containing a slash is resolved from the new directory.
        posix_spawn_file_actions_addchdir_np(&actions, request.directory.c_str());
    }
    if (request.ownProcessGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 stands for the child's own pid. It is set before the program runs, so the caller
        // can signal the group as soon as Spawn returns.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t child = 0;
    // A bare program name is looked up in PATH, as a shell would.
    const bool bare = request.path.find('/') == std::string::npos;
    const int error = bare ? posix_spawnp(&child, request.path.c_str(), &actions, &attributes, argv.data(), envp.data())
                           : posix_spawn(&child, request.path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The posix_spawn functions return the error number instead of setting errno.
    if (error != 0) {
        throw std::runtime_error("cannot start " + request.path + ": " + std::strerror(error));
    }
    return child;
}

namespace {

// Waits for a child and answers its exit code, -1 when it did not end normally.
int WaitForExit(pid_t child) {
    int status = 0;
    // A signal may interrupt the blocking wait, which is then taken up again.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads both pipes until the child has closed them.
void Drain(int outputFd, int errorFd, std::string &output, std::string &errors) {
    std::array<pollfd, 2> fds = {pollfd{outputFd, POLLIN, 0}, pollfd{errorFd, POLLIN, 0}};
    std::array<std::string *, 2> targets = {&output, &errors};
    // Counts the pipes not yet at their end. There is no time limit: a grandchild that inherited a
    // write end keeps the loop going until it closes it.
    int open = 2;
    std::array<char, 4096> buffer{};
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t index = 0; index < fds.size(); ++index) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP,
            // and the read then answers 0.
            if (fds[index].fd < 0 || fds[index].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(fds[index].fd, buffer.data(), buffer.size());
            if (count > 0) {
                targets[index]->append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(fds[index].fd);
                // poll skips negative descriptors, so the slot can stay in the array while the
                // other pipe is read on.
                fds[index].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

// "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a", and an empty text gives no lines.
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

RunOutput RunProgram(const std::string &path, const std::vector<std::string> &arguments,
                     const std::vector<std::pair<std::string, std::string>> &environment,
                     const std::string &directory) {
    std::array<int, 2> outputPipe{}, errorPipe{};
    // Close-on-exec keeps the original ends out of started programs; a write end held by an
    // unrelated child would delay the end of file that Drain waits for.
    if (::pipe2(outputPipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    if (::pipe2(errorPipe.data(), O_CLOEXEC) != 0) {
        ::close(outputPipe[0]);
        ::close(outputPipe[1]);
        throw std::runtime_error("cannot make a pipe");
    }
    pid_t child = -1;
    try {
        child = Spawn({.path = path,
                       .arguments = arguments,
                       .environment = environment,
                       .directory = directory,
                       .outputFd = outputPipe[1],
                       .errorFd = errorPipe[1]});
    } catch (...) {
        // No child was started, so all four ends are still to be closed here.
        for (int fd : {outputPipe[0], outputPipe[1], errorPipe[0], errorPipe[1]}) {
            ::close(fd);
        }
        throw;
    }
    ::close(outputPipe[1]);
    ::close(errorPipe[1]);
    RunOutput result;
    // This process's write ends are closed by now, otherwise the pipes would never reach their
    // end. Draining comes before the wait, because a child blocked on a full pipe could not exit.
    // Drain also closes the read ends.
    Drain(outputPipe[0], errorPipe[0], result.output, result.errorOutput);
    result.exitCode = WaitForExit(child);
    result.lines = SplitLines(result.output);
    return result;
}

} // namespace tool_test
