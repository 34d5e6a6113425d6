// quarto::path_join - joins a folder and a name with exactly one '/'.
//
// Separators ('/' or '\') at the end of the folder and at the start of the name are folded into one '/'; an empty
// folder gives the name unchanged. Nothing fails but allocation.
#pragma once

#include <string>

namespace quarto {

std::string path_join(const std::string &folder, const std::string &name);
std::wstring path_join(const std::wstring &folder, const std::wstring &name);

} // namespace quarto
