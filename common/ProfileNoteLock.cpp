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

// Private to the server's user: the writers are its tasks.
constexpr mode_t kLockFileMode = 0600;

std::wstring SystemReason(int error) {
    return NarrowToWide(std::string(std::strerror(error)));
}

// What the check tried and why it failed: it opens an existing file without making it and locks without waiting, so
// its failure must not read as a writer's failure to make the file.
std::wstring CheckFailure(const std::wstring &path, const wchar_t *step, int error) {
    return L"Could not check the profile-note lock file " + path + L": " + step + L" failed: " + SystemReason(error);
}

// Opens the lock file for writing, as every writer does; -1 with the failure text and the open's errno (0 when
// something else failed) when it cannot. With `create` the folder and the file are made when missing; without,
// nothing is made, a missing file fails with ENOENT and the failure is the check's.
int OpenLockFile(bool create, std::wstring &failure, int &openError) {
    openError = 0;
    const std::wstring dataDirectory = GetDataDirectoryW();
    if (dataDirectory.empty()) {
        failure = std::wstring(create ? L"Could not create" : L"Could not check") +
                  L" the profile-note lock file: the data directory is not known";
        return -1;
    }
    const std::wstring path = ProfileNoteLock::Path(dataDirectory);
    errno = 0;
    if (create && !CreateProductFolder(dataDirectory, kProductFolderName)) {
        // The folder's own reason (a read-only data directory), not the open's "no such file" that would follow.
        failure =
            L"Could not create the profile-note lock file " + path + L": " + SystemReason(errno != 0 ? errno : ENOENT);
        return -1;
    }
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    const int file = ::open(WideToNarrow(path).c_str(), flags, kLockFileMode);
    if (file < 0) {
        openError = errno;
        failure = create ? L"Could not create the profile-note lock file " + path + L": " + SystemReason(openError)
                         : CheckFailure(path, L"opening the existing file for writing (without making it)", openError);
    }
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
    int openError = 0;
    const int file = OpenLockFile(true, failure_, openError);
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

ProfileNoteLock::CheckResult ProfileNoteLock::Check(std::wstring &failure) {
    failure.clear();
    int openError = 0;
    const int file = OpenLockFile(false, failure, openError);
    if (file < 0) {
        if (openError != ENOENT)
            return CheckResult::Failed;
        failure.clear();
        return CheckResult::NotMadeYet;
    }
    const int error = LockFile(file, LOCK_EX | LOCK_NB);
    ::close(file); // also releases the lock when it was taken
    if (error == 0 || error == EWOULDBLOCK)
        return CheckResult::Lockable;
    failure = CheckFailure(ProfileNoteLock::Path(GetDataDirectoryW()), L"locking it without waiting", error);
    return CheckResult::Failed;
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
