// ShellExecuteA over posix_spawn of the desktop opener.
//
// The opener gets an argument vector of its name and the file text, so no shell ever parses the text. It starts in
// a session of its own, so that a signal to the caller's terminal does not reach it, and a detached thread waits for
// it, so that it leaves no zombie behind in a caller that lives on. The test log is appended with one write, so
// that the calls of several processes never mix their lines.
#include "win/shell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "win/error.h"

#include "path.h"

extern char **environ;

namespace win {

namespace {

constexpr char kOpenVerb[] = "open";
constexpr char kOpener[] = "xdg-open";
constexpr char kShellLogVariable[] = "PLATWIN_SHELL_LOG";

// The opener's one argument. A text that begins with "-" would be read as one of the opener's options; as the
// shell would, it is taken as the name of a file in the working directory instead.
std::string OpenerArgument(const char *file) {
    return file[0] == '-' ? std::string("./") + file : std::string(file);
}

HINSTANCE Answer(std::intptr_t value) {
    return reinterpret_cast<HINSTANCE>(value);
}

HINSTANCE Failure(std::intptr_t value, DWORD error) {
    SetLastError(error);
    return Answer(value);
}

HINSTANCE Record(const char *logPath, const char *file) {
    const std::string line = std::string(kOpenVerb) + "\t" + OpenerArgument(file) + "\n";
    const int fd = ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Failure(SE_ERR_NOASSOC, ERROR_GEN_FAILURE);
    }
    const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size())) {
        return Failure(SE_ERR_NOASSOC, ERROR_GEN_FAILURE);
    }
    return Answer(SHELL_EXECUTE_STARTED);
}

HINSTANCE Spawn(const char *file, const char *directory) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    sigset_t none; // the opener starts with no signal blocked, whatever its caller blocks
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    std::string workingDirectory;
    if (directory != nullptr && *directory != '\0') {
        workingDirectory = detail::resolvePath(detail::withSlashes(directory));
        ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }
    std::string opener = kOpener;
    std::string text = OpenerArgument(file);
    char *arguments[] = {opener.data(), text.data(), nullptr};
    pid_t child = 0;
    const int error = ::posix_spawnp(&child, kOpener, &actions, &attributes, arguments, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return Failure(SE_ERR_NOASSOC, error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE);
    }
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return Answer(SHELL_EXECUTE_STARTED);
}

} // namespace

HINSTANCE ShellExecuteA(HWND, const char *verb, const char *file, const char *parameters, const char *directory, int) {
    if (verb == nullptr || std::strcmp(verb, kOpenVerb) != 0) {
        return Failure(SE_ERR_NOASSOC, ERROR_INVALID_PARAMETER);
    }
    if (file == nullptr || *file == '\0') {
        return Failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    }
    if (parameters != nullptr && *parameters != '\0') {
        return Failure(SE_ERR_NOASSOC, ERROR_INVALID_PARAMETER);
    }
    const char *logPath = std::getenv(kShellLogVariable);
    if (logPath != nullptr && *logPath != '\0') {
        return Record(logPath, file);
    }
    return Spawn(file, directory);
}

} // namespace win
