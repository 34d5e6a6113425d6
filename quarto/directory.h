// quarto::directory - names a folder and lists the entries in it whose names match a wildcard pattern.
//
// The stored path always ends with '/'. Names are the bare entry names the platform's listing returns; '*' and '?'
// match without regard to case. A folder that is missing or unreadable lists as empty: the listing reports no error.
#pragma once

#include <string>
#include <vector>

namespace quarto {

class directory {
public:
    explicit directory(const std::string &path);
    ~directory();

    // Names of the entries that are not folders; recursive also searches the sub-folders whose names match.
    std::vector<std::string> files(const std::string &pattern, bool recursive) const;

    // The general search of base (ending with a separator) + pattern, depth first, folders whose names begin with
    // "." skipped; a sub-folder's names follow directly the names found before it.
    static std::vector<std::string> find(const std::string &base, const std::string &pattern, bool folders, bool files,
                                         bool recursive);

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace quarto
