// File and directory calls over POSIX: listing, stat, folder creation, deletion, attributes, current and temp folder.
//
// Every call maps the POSIX errno to the Windows error number its callers test and leaves it in the last error.
// Listings are taken whole when the search opens, so entries created later never show in that search.
#include "win/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/FileModes.h"
#include "win/error.h"

#include "path.h"

namespace win {

namespace {

// ENOENT alone doesn't say whether the file or its folder is missing, so the caller chooses
// through missing: calls that open, create or enter a folder pass ERROR_PATH_NOT_FOUND, while file
// calls keep the default. Unlisted errors become ERROR_GEN_FAILURE.
DWORD errnoToError(int error, DWORD missing = ERROR_FILE_NOT_FOUND) {
    switch (error) {
    case ENOENT:
        return missing;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Folds A to Z only, whatever the locale. The bytes of non-ASCII UTF-8 letters pass unchanged, so
// those letters match only in the same case.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Windows wildcards: '*' any run, '?' one character, letters without regard to case; "*.*" matches every name.
bool wildcardMatch(const char *pattern, const char *name) {
    // Special case, because by the general rules "*.*" would demand a dot and miss a name such as
    // "README".
    if (std::strcmp(pattern, "*.*") == 0) {
        return true;
    }
    // Remember the latest '*' and where its run began in the name, so that a mismatch can go back
    // there. Earlier stars need no second try, since the latest one can absorb the difference.
    const char *starPattern = nullptr;
    const char *starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = pattern++;
            starName = name;
        } else if (*pattern == '?' || (*pattern != '\0' && lowerAscii(*pattern) == lowerAscii(*name))) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            // Lets the star take one more character and retries what follows it. For "a*bc" and
            // "abbc", the star first takes nothing and fails at the second 'b'; then it takes one
            // 'b', and "bc" matches.
            pattern = starPattern + 1;
            name = ++starName;
        } else {
            return false;
        }
    }
    // Stars left at the end match an empty run, so "abc*" accepts "abc".
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

struct Entry {
    std::string name;
    bool folder;
    std::uint64_t size;
};

// The object behind a search handle: the complete listing and the index of the entry to hand out
// next. FindFirstFileA allocates it and FindClose frees it.
struct Search {
    std::vector<Entry> entries;
    std::size_t next = 0;
};

void fill(const Entry &entry, WIN32_FIND_DATAA *data) {
    // Also supplies the terminator of cFileName, since the copy below brings none.
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = entry.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // The size is split into two 32-bit halves: 5 GiB is 0x140000000, giving high 1 and low
    // 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(entry.size & 0xFFFFFFFFu);
    // Longer names are cut to leave room for the terminator.
    std::size_t n = std::min(entry.name.size(), static_cast<std::size_t>(MAX_PATH - 1));
    std::memcpy(data->cFileName, entry.name.data(), n);
}

// The result has two meanings: the length without terminator after a copy, or the size needed with
// terminator when nothing was written. "/tmp/" returns 5 for a size of 6, but 6 for a size of 5,
// so callers compare the result with size.
DWORD copyOut(const std::string &text, DWORD size, char *buffer) {
    if (buffer == nullptr || size < text.size() + 1) {
        return static_cast<DWORD>(text.size() + 1);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

} // namespace

HANDLE FindFirstFileA(const char *pattern, WIN32_FIND_DATAA *data) {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = detail::withSlashes(pattern);
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    std::string namePattern = slash == std::string::npos ? path : path.substr(slash + 1);
    folder = detail::resolvePath(folder);

    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        SetLastError(errnoToError(errno, ERROR_PATH_NOT_FOUND));
        return INVALID_HANDLE_VALUE;
    }
    if (folder.back() != '/') {
        folder += '/';
    }
    auto search = new Search;
    while (dirent *entry = ::readdir(dir)) {
        if (!wildcardMatch(namePattern.c_str(), entry->d_name)) {
            continue;
        }
        struct stat st;
        std::string full = folder + entry->d_name;
        bool statOk = ::stat(full.c_str(), &st) == 0;
        // stat follows links, so a link to a folder is listed as a folder. If stat fails, as for a
        // dangling link, the entry stays in the list with the type readdir gave and size 0.
        bool isFolder = statOk ? S_ISDIR(st.st_mode) : entry->d_type == DT_DIR;
        std::uint64_t size = (statOk && !isFolder) ? static_cast<std::uint64_t>(st.st_size) : 0;
        search->entries.push_back({entry->d_name, isFolder, size});
    }
    ::closedir(dir);
    // "." and ".." first, then name order.
    std::sort(search->entries.begin(), search->entries.end(), [](const Entry &a, const Entry &b) {
        // Plain byte order would not do: '-' and '!' sort before '.', so a name like "-x" would
        // come ahead of ".".
        auto rank = [](const std::string &n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
        return rank(a.name) != rank(b.name) ? rank(a.name) < rank(b.name) : a.name < b.name;
    });
    if (search->entries.empty()) {
        // The caller receives no handle in this case and could not free the search.
        delete search;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    fill(search->entries[0], data);
    // Entry 0 has just been delivered, so FindNextFileA starts with the second.
    search->next = 1;
    return search;
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA *data) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || data == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The cast is unchecked: the handle must come from FindFirstFileA and not have been closed
    // yet. At the end, next stays put, so further calls keep reporting ERROR_NO_MORE_FILES.
    auto *search = static_cast<Search *>(handle);
    if (search->next >= search->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    fill(search->entries[search->next++], data);
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete static_cast<Search *>(handle);
    return TRUE;
}

// Reports through errno and a result of -1, as C runtime calls do, and leaves the last error
// alone. Any stat failure is given as ENOENT. A null st is allowed and makes this a test for
// existence.
int _wstat(const wchar_t *path, struct _stat *st) {
    if (path == nullptr || *path == L'\0') {
        errno = ENOENT;
        return -1;
    }
    std::string resolved = detail::resolvePath(detail::wideToUtf8(path));
    struct stat posix;
    if (::stat(resolved.c_str(), &posix) != 0) {
        errno = ENOENT;
        return -1;
    }
    if (st != nullptr) {
        // The file type is rebuilt from the STAT_ constants, and only the nine permission bits are
        // carried over.
        st->st_mode = (S_ISDIR(posix.st_mode) ? STAT_IFDIR : STAT_IFREG) | (posix.st_mode & 0777);
        st->st_size = static_cast<std::int64_t>(posix.st_size);
    }
    return 0;
}

BOOL CreateDirectoryW(const wchar_t *path, void *) {
    if (path == nullptr || *path == L'\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::string resolved = detail::resolvePath(detail::wideToUtf8(path));
    // Trailing slashes are dropped, but a lone "/" is kept so the path never becomes empty.
    while (resolved.size() > 1 && resolved.back() == '/') {
        resolved.pop_back();
    }
    // Without security attributes a folder takes its parent's access, and the product's folders lie in the data
    // directory, which is closed to others: so is the new folder.
    if (::mkdir(resolved.c_str(), support::kServerFolderMode) != 0) {
        SetLastError(errnoToError(errno, ERROR_PATH_NOT_FOUND));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(const char *path) {
    if (path == nullptr || *path == '\0') {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string resolved = detail::resolvePath(path);
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0) {
        SetLastError(errnoToError(errno));
        return FALSE;
    }
    // A folder is refused before any lock or unlink is tried.
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A writer that still holds the file carries a shared advisory lock: deleting would lose what it writes.
    int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
    // Opening needs read permission on the file, while unlink needs write permission on its
    // folder. A file that can't be opened therefore goes to the plain unlink below, without the
    // lock test.
    if (fd >= 0) {
        // The exclusive request conflicts with a shared lock held through another open file, and
        // LOCK_NB makes it fail at once with EWOULDBLOCK instead of waiting for the writer.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            ::close(fd);
            SetLastError(error == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : errnoToError(error));
            return FALSE;
        }
        int result = ::unlink(resolved.c_str());
        // Kept before close, which may overwrite errno.
        int error = errno;
        ::close(fd); // releases the lock after the name is gone
        if (result != 0) {
            SetLastError(errnoToError(error));
            return FALSE;
        }
        return TRUE;
    }
    if (::unlink(resolved.c_str()) != 0) {
        SetLastError(errnoToError(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(const wchar_t *path) {
    if (path == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The temporary string lives until the call returns, so the pointer stays valid throughout. An
    // empty path is rejected by DeleteFileA.
    return DeleteFileA(detail::wideToUtf8(path).c_str());
}

BOOL SetFileAttributesW(const wchar_t *path, DWORD attributes) {
    if (path == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string resolved = detail::resolvePath(detail::wideToUtf8(path));
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0) {
        SetLastError(errnoToError(errno));
        return FALSE;
    }
    mode_t mode = st.st_mode & 07777;
    // Read-only wins if both attributes are given, and clears write permission for owner, group
    // and others: 0664 becomes 0444. Going back to normal restores only the owner's, giving 0644.
    // Other attributes alone leave the mode as it was.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        mode &= static_cast<mode_t>(~0222);
    } else if ((attributes & FILE_ATTRIBUTE_NORMAL) != 0 || attributes == 0) {
        mode |= S_IWUSR;
    }
    if (::chmod(resolved.c_str(), mode) != 0) {
        SetLastError(errnoToError(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL SetCurrentDirectoryA(const char *path) {
    if (path == nullptr || *path == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The current folder belongs to the process, so this changes it for all threads.
    if (::chdir(detail::resolvePath(path).c_str()) != 0) {
        SetLastError(errnoToError(errno, ERROR_PATH_NOT_FOUND));
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, char *buffer) {
    std::vector<char> cwd(4096);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        // Only ERANGE, a buffer too small, is worth another try. The buffer doubles from 4096
        // bytes, and the last attempt is made with 2 MiB. A result of 0 means failure, as copyOut
        // returns at least 1.
        if (errno != ERANGE || cwd.size() > (1u << 20)) {
            SetLastError(errnoToError(errno));
            return 0;
        }
        cwd.resize(cwd.size() * 2);
    }
    return copyOut(cwd.data(), size, buffer);
}

DWORD GetTempPathA(DWORD size, char *buffer) {
    const char *tmp = std::getenv("TMPDIR");
    std::string path = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    // Callers can append a file name directly. back() has a character to read, because an empty
    // TMPDIR was already replaced by "/tmp".
    if (path.back() != '/') {
        path += '/';
    }
    return copyOut(path, size, buffer);
}

} // namespace win
