/* FileReplace.cpp - temporary file, sync, rename; see FileReplace.h. */
#include "support/FileReplace.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/WriteAll.h"

namespace support {

namespace {

// The file a path names: the target of a symbolic link, else the path itself (also when it does not exist yet).
std::string RealTarget(const std::string &path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Makes the rename itself durable; a folder that cannot be opened or synced leaves the rename done all the same.
void SyncFolder(const std::string &file) {
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Gives the temporary file the owner and group asked for; nothing to do when it has them already.
int GiveOwner(int fd, const std::optional<FileOwner> &owner) {
    struct stat st {};
    if (!owner || (::fstat(fd, &st) == 0 && st.st_uid == owner->user && st.st_gid == owner->group))
        return 0;
    return ::fchown(fd, owner->user, owner->group) == 0 ? 0 : errno;
}

} // namespace

int ReplaceFile(const std::string &path, std::string_view content, mode_t mode, std::optional<FileOwner> owner) {
    if (path.empty())
        return ENOENT;
    const std::string target = RealTarget(path);
    std::string pattern = target + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The owner first: a change of owner may clear mode bits, which the mode then sets.
    int error = GiveOwner(fd, owner);
    if (error == 0 && ::fchmod(fd, mode) != 0)
        error = errno;
    if (error == 0)
        error = WriteAll(fd, content);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.data(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.data());
        return error;
    }
    SyncFolder(target);
    return 0;
}

} // namespace support
