/* testlog.h - one-line records of the host's test libraries, appended to the file named by TESTLIB_LOG.
 *
 * Each line is one write on a file opened for appending, so lines of several threads and processes never mix. */
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

inline void TestLog(const std::string &text) {
    const char *path = std::getenv("TESTLIB_LOG");
    if (path == nullptr || *path == '\0')
        return;
    const std::string line = std::to_string(::getpid()) + " " + text + "\n";
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::write(fd, line.data(), line.size()) < 0) {
        // a lost record shows as a failed expectation in the driver
    }
    ::close(fd);
}

inline std::string ProgramName() {
    char exe[4096] = {0};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(path.find_last_of('/') + 1);
}
