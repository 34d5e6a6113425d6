// FileWrite - writes that survive interruptions, and the atomic replacement of a whole file (see FileWrite.h).
#include "common/FileWrite.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Loops until the kernel has taken every byte, and builds the file replacement on that loop: one
// flag, good, carries the first failure past the remaining steps to the common clean-up.
bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take less than offered: if 4 of 10 bytes were taken, the next round offers
        // the other 6.
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool ReplaceFileAtomically(const std::string &path, std::initializer_list<std::string_view> parts, mode_t mode) {
    if (path.empty())
        return false;
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp creates the file for its owner alone; fchmod sets the exact mode, which the umask
    // does not reduce.
    bool good = ::fchmod(fd, mode) == 0;
    for (std::string_view part : parts)
        good = good && WriteAll(fd, part);
    good = good && ::fsync(fd) == 0;
    // close stands left of && so that the descriptor is released even after an earlier failure.
    good = (::close(fd) == 0) && good;
    if (good && ::rename(name.data(), path.c_str()) == 0)
        return true;
    ::unlink(name.data());
    return false;
}
