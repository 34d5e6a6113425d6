// quarto::unicode - conversion between wide text and the bytes of a named code page.
//
// A code page is a platform code-page number, 0 for the system's ANSI page or -1 for the byte-identity page (each
// byte the code point of the same value). Embedded zeros convert like any other unit. Failures raise the
// quarto::unicode family with an empty message; nothing is returned then. Empty input converts to empty output
// whatever the code page.
#pragma once

#include <cstdint>
#include <string>

namespace quarto::unicode {

// The code page of UTF-8, the API's and the files' own text.
inline constexpr std::int32_t utf8_code_page = 65001;

std::wstring to_wide(const std::string &bytes, std::int32_t code_page);
// strict: a character the page cannot hold raises unmappable_character (pages outside the no-flags list);
// not strict: the page's default character stands in for it and nothing is raised.
std::string to_multibyte(const std::wstring &text, std::int32_t code_page, bool strict = true);
// ANSI-page bytes to UTF-8 bytes.
std::string to_utf8(const std::string &ansi_bytes);
// False for the pages that take no conversion flags (the stateful, Indic and Unicode transformation pages).
bool accepts_default_char(std::int32_t code_page);

} // namespace quarto::unicode

namespace quarto::unicode {
// The text's UTF-16 code units: a surrogate pair for each code point above U+FFFF, every other unit as it is (a value
// above U+10FFFF keeps its low 16 bits). The system's one conversion to UTF-16.
std::u16string to_utf16(const std::wstring &text);
} // namespace quarto::unicode

// Number of UTF-16 code units the text takes (wide text holds one unit per code point here).
std::size_t Utf16Length(const std::wstring &text);
