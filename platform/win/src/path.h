// Path helpers shared by the file calls of this layer (not installed).
//
// Paths come in with '\' or '/' and in any letter case; resolvePath gives the POSIX path that exists, matching each
// component that does not exist as given without regard to ASCII case. Wide paths are taken as UTF-8.
#pragma once

#include <string>

namespace win::detail {

std::string withSlashes(std::string path);
// The path with every existing component in its stored case; components from the first missing one stay as given.
std::string resolvePath(const std::string &path);
std::string wideToUtf8(const wchar_t *text);
std::wstring utf8ToWide(const std::string &text);
bool asciiIEquals(const std::string &a, const std::string &b);

} // namespace win::detail
