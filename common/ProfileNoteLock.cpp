// ProfileNoteLock - an flock on the product folder's lock file, and the one-time report of its absence.
#include "common/ProfileNoteLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "quarto/path_join.h"

#include "common/ProductEnvironment.h"
#include "common/TextEncoding.h"

namespace {

std::wstring SystemReason(int error) {
    return NarrowToWide(std::string(std::strerror(error)));
}

// Opens (and creates) the lock file; -1 with the failure text when it cannot.
int OpenLockFile(std::wstring &failure) {
    const std::wstring dataDirectory = GetDataDirectoryW();
    if (dataDirectory.empty()) {
        failure = L"Could not create the profile-note lock file: the data directory is not known";
        return -1;
    }
    const std::wstring path = ProfileNoteLock::Path(dataDirectory);
    errno = 0;
    if (!CreateProductFolder(dataDirectory, kProductFolderName)) {
        // The folder's own reason (a read-only data directory), not the open's "no such file" that would follow.
        failure =
            L"Could not create the profile-note lock file " + path + L": " + SystemReason(errno != 0 ? errno : ENOENT);
        return -1;
    }
    const int file = ::open(WideToNarrow(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0)
        failure = L"Could not create the profile-note lock file " + path + L": " + SystemReason(errno);
    return file;
}

int LockFile(int file, int operation) {
    int result = 0;
    do {
        result = ::flock(file, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

std::wstring LockFailure(int error) {
    return L"Could not lock the profile-note lock file " + ProfileNoteLock::Path(GetDataDirectoryW()) + L": " +
           SystemReason(error);
}

} // namespace

ProfileNoteLock::ProfileNoteLock() {
    const int file = OpenLockFile(failure_);
    if (file < 0)
        return;
    if (const int error = LockFile(file, LOCK_EX); error != 0) {
        failure_ = LockFailure(error);
        ::close(file);
        return;
    }
    file_ = file;
}

ProfileNoteLock::~ProfileNoteLock() {
    if (file_ >= 0) {
        ::flock(file_, LOCK_UN);
        ::close(file_);
    }
}

std::wstring ProfileNoteLock::Path(const std::wstring &dataDirectory) {
    return quarto::path_join(ProductFolderPath(dataDirectory), L"rvprofile.lock");
}

std::wstring ProfileNoteLock::Check() {
    std::wstring failure;
    const int file = OpenLockFile(failure);
    if (file < 0)
        return failure;
    const int error = LockFile(file, LOCK_EX | LOCK_NB);
    ::close(file); // also releases the lock when it was taken
    return error == 0 || error == EWOULDBLOCK ? std::wstring() : LockFailure(error);
}

std::wstring ProfileNoteLockReport::Take(const ProfileNoteLock &lock) {
    if (lock.Held()) {
        reported_ = false;
        return {};
    }
    if (reported_)
        return {};
    reported_ = true;
    return lock.Failure();
}
