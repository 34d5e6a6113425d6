// FileTools - existence test through the platform file layer, last component of a path.
#include "common/FileTools.h"

#include "win/file.h"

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
