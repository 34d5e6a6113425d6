// quarto::unicode code-page name tables: charset name to code page, and code page to its preferred name.
//
// Keys of codepage_numbers are normalised names (lower case, every '-' and '_' removed; normalise_charset_name);
// -1 selects the byte-identity page. Both tables are complete before main and constant afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quarto::unicode {

extern const std::map<std::string, std::int32_t> codepage_numbers;
extern const std::map<std::int32_t, std::string> codepage_names;

// Lower case (ASCII) with every '-' and '_' removed: "Shift_JIS" gives "shiftjis".
std::string normalise_charset_name(const std::string &name);

} // namespace quarto::unicode
