// quarto::path_join - one join rule for narrow and wide paths.
//
// Any run of separators where the two parts meet becomes one '/'; a folder of separators only gives the root.
#include "quarto/path_join.h"

namespace quarto {

namespace {

template <class String> String join(const String &folder, const String &name) {
    using Char = typename String::value_type;
    if (folder.empty()) {
        return name;
    }
    auto isSeparator = [](Char c) { return c == Char('/') || c == Char('\\'); };
    std::size_t end = folder.size();
    while (end > 0 && isSeparator(folder[end - 1])) {
        --end;
    }
    std::size_t begin = 0;
    while (begin < name.size() && isSeparator(name[begin])) {
        ++begin;
    }
    String joined = folder.substr(0, end);
    joined += Char('/');
    joined.append(name, begin, String::npos);
    return joined;
}

} // namespace

std::string path_join(const std::string &folder, const std::string &name) {
    return join(folder, name);
}

std::wstring path_join(const std::wstring &folder, const std::wstring &name) {
    return join(folder, name);
}

} // namespace quarto
