// Spawn - posix_spawn with a cleaned environment, a working directory and redirected output.
#include "tools/testing/Spawn.h"

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>

extern char **environ;

namespace tool_test {

namespace {

// The stand-in's test controls of this process must not leak into the child, which gets only those asked for.
bool IsTestControl(const char *entry) {
    return std::strncmp(entry, "NSTANDIN_", 9) == 0 || std::strncmp(entry, "PLATWIN_", 8) == 0;
}

// A variable the request gives again: the child sees only the given value.
bool IsReplaced(const char *entry, const std::vector<std::pair<std::string, std::string>> &given) {
    for (const auto &[name, value] : given) {
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') {
            return true;
        }
    }
    return false;
}

} // namespace

pid_t Spawn(const SpawnRequest &request) {
    std::vector<std::string> environment;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (!IsTestControl(*entry) && !IsReplaced(*entry, request.environment)) {
            environment.emplace_back(*entry);
        }
    }
    for (const auto &[name, value] : request.environment) {
        environment.push_back(name + "=" + value);
    }
    std::vector<char *> argv;
    std::vector<std::string> arguments = request.arguments;
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (request.outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, request.outputFd, 1);
    }
    if (request.errorFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, request.errorFd, 2);
    }
    if (!request.directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, request.directory.c_str());
    }
    if (request.ownProcessGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t child = 0;
    const int error = posix_spawn(&child, request.path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + request.path + ": " + std::strerror(error));
    }
    return child;
}

} // namespace tool_test
