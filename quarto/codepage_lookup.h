// quarto::unicode code-page lookups - the code page of a character-set name, the name of a code page, and whether a
// wide text survives the round trip through a code page.
//
// They only read the two name tables. A name that is neither in the table nor begins with a known prefix ("iso8859",
// "latin", "csisolatin": 28590 + n; "windows", "dos", "ibm", "cp": n) gives -1, the byte-identity page.
// codepage_name raises unicode::invalid_codepage "codepage %d is not supported" for a page the table does not hold;
// is_representable turns the conversions' invalid_codepage and unmappable_character into false and lets other
// conversion failures pass.
#pragma once

#include <cstdint>
#include <string>

namespace quarto::unicode {

std::int32_t codepage_from_name(const std::string &name);
std::string codepage_name(std::int32_t code_page);
bool is_representable(const std::wstring &text, std::int32_t code_page);

} // namespace quarto::unicode
