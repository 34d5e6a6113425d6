/* AsciiText.h - ASCII case folding, trimming and splitting for the stand-ins.
 *
 * Case folding touches A-Z and a-z only, whatever the locale, so UTF-8 bytes pass unchanged. Trim removes the
 * given blanks from both ends (blanks and tabs unless told otherwise). Nothing here fails or allocates beyond its
 * result. */
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";

char AsciiLower(char c);
char AsciiUpper(char c);
std::string AsciiLower(std::string_view text);
bool AsciiEqualNoCase(std::string_view a, std::string_view b);
bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix);
bool AsciiContainsNoCase(std::string_view haystack, std::string_view needle);
// The pieces of text between separators (not empty), empty pieces included: "a,,b" gives "a", "", "b".
std::vector<std::string_view> Split(std::string_view text, std::string_view separator);
std::string_view Trim(std::string_view text, std::string_view blanks = kBlanks);
// The trimmed entries of a comma-separated list, empty entries left out: " a, ,b " gives "a", "b".
std::vector<std::string> ListEntries(std::string_view list);

} // namespace support
