// FileTools - existence test through the platform file layer, last component of a path, a writable folder.
#include "common/FileTools.h"

#include <sys/stat.h>
#include <unistd.h>

#include "win/file.h"

#include "common/TextEncoding.h"

// Answers questions about paths by querying the file system or cutting the text; no file is opened
// or created. The wide FolderAcceptsFile only converts its path and leaves the decision to the
// narrow one.
bool FileExists(std::wstring path) {
    if (path.empty())
        return false;
    return win::_wstat(path.c_str(), nullptr) == 0;
}

std::string NarrowFileNameFromPath(std::string path) {
    const std::string::size_type separator = path.find_last_of("\\/");
    if (separator == std::string::npos)
        return path;
    return path.substr(separator + 1);
}

bool FolderAcceptsFile(const std::wstring &path) {
    return FolderAcceptsFile(WideToNarrow(path));
}

bool FolderAcceptsFile(const std::string &target) {
    if (target.empty() || target.back() == '/')
        return false;
    const std::size_t slash = target.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/" because cutting at 0 would leave an empty name, and
    // "/x/a.txt" gives "/x".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool IsSymbolicLink(const std::string &path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}
