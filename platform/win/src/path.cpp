// Path helpers: separators, case-insensitive component matching and UTF-8 for wide paths.
//
// A component missing as given is looked up in its folder in name order and the first name equal without regard to
// ASCII case is taken. Nothing here fails: a path that cannot be resolved comes back as given.
#include "path.h"

#include <algorithm>
#include <cwchar>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

#include "win/codepage.h"

namespace win::detail {

std::string withSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool asciiIEquals(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The first entry of folder, in name order, equal to name without regard to case; empty when there is none.
std::string matchInFolder(const std::string &folder, const std::string &name) {
    DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return {};
    }
    std::vector<std::string> matches;
    while (dirent *entry = ::readdir(dir)) {
        std::string candidate = entry->d_name;
        if (asciiIEquals(candidate, name)) {
            matches.push_back(candidate);
        }
    }
    ::closedir(dir);
    if (matches.empty()) {
        return {};
    }
    return *std::min_element(matches.begin(), matches.end());
}

} // namespace

std::string resolvePath(const std::string &given) {
    std::string path = withSlashes(given);
    if (path.empty() || exists(path)) {
        return path;
    }
    std::string resolved;
    std::size_t pos = 0;
    if (path[0] == '/') {
        resolved = "/";
        pos = 1;
    }
    bool missing = false;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        std::string component = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        std::string next = resolved;
        if (!component.empty()) {
            std::string candidate = resolved + component;
            if (!missing && !exists(candidate) && component != "." && component != "..") {
                std::string match = matchInFolder(resolved, component);
                if (match.empty()) {
                    missing = true;
                } else {
                    component = match;
                }
            }
            next += component;
        }
        if (slash == std::string::npos) {
            resolved = next;
            break;
        }
        resolved = next + "/";
        pos = slash + 1;
    }
    return resolved;
}

std::string wideToUtf8(const wchar_t *text) {
    std::string out;
    if (text == nullptr || *text == L'\0') {
        return out;
    }
    int length = static_cast<int>(std::wcslen(text));
    int needed = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return out;
    }
    out.resize(static_cast<std::size_t>(needed));
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), needed, nullptr, nullptr);
    return out;
}

std::wstring utf8ToWide(const std::string &text) {
    std::wstring out;
    if (text.empty()) {
        return out;
    }
    int length = static_cast<int>(text.size());
    int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return out;
    }
    out.resize(static_cast<std::size_t>(needed));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
    return out;
}

} // namespace win::detail
