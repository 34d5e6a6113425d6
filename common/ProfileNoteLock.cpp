// ProfileNoteLock - an flock on the product folder's lock file.
#include "common/ProfileNoteLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "quarto/path_join.h"

#include "common/ProductEnvironment.h"
#include "common/TextEncoding.h"

ProfileNoteLock::ProfileNoteLock() {
    const std::wstring dataDirectory = GetDataDirectoryW();
    if (dataDirectory.empty() || !CreateProductFolder(dataDirectory, kProductFolderName))
        return;
    const std::wstring path = quarto::path_join(ProductFolderPath(dataDirectory), L"rvprofile.lock");
    const int file = ::open(WideToNarrow(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0)
        return;
    int result = 0;
    do {
        result = ::flock(file, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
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
