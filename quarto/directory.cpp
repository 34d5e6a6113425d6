// quarto::directory - wildcard listings through the platform's FindFirstFileA, FindNextFileA and FindClose.
//
// A search that cannot be opened gives an empty result; a failure while enumerating ends the listing with what was
// found so far. Recursion goes only into sub-folders whose own names match the pattern.
#include "quarto/directory.h"

#include "win/file.h"

#include "quarto/text.h"

namespace quarto {

directory::directory(const std::string &path) : path_(path) {
    if (!text::ends_with(path_, "/") && !text::ends_with(path_, "\\")) {
        path_ += '/';
    }
}

directory::~directory() = default;

std::vector<std::string> directory::files(const std::string &pattern, bool recursive) const {
    return find(path_, pattern, false, true, recursive);
}

std::vector<std::string> directory::find(const std::string &base, const std::string &pattern, bool folders, bool files,
                                         bool recursive) {
    std::vector<std::string> result;
    win::WIN32_FIND_DATAA data;
    win::HANDLE search = win::FindFirstFileA((base + pattern).c_str(), &data);
    if (search == win::INVALID_HANDLE_VALUE) {
        return result;
    }
    // Closes the search also when a name cannot be stored.
    struct Closer {
        win::HANDLE handle;
        ~Closer() { win::FindClose(handle); }
    } closer{search};
    do {
        std::string name = data.cFileName;
        if ((data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (text::starts_with(name, ".")) {
                continue;
            }
            if (folders) {
                result.push_back(name);
            }
            if (recursive) {
                std::vector<std::string> inner = find(base + name + "/", pattern, folders, files, recursive);
                result.insert(result.end(), inner.begin(), inner.end());
            }
        } else if (files) {
            result.push_back(name);
        }
    } while (win::FindNextFileA(search, &data));
    return result;
}

} // namespace quarto
