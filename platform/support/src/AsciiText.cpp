/* AsciiText.cpp - ASCII case folding, trimming and splitting; see AsciiText.h. */
#include "support/AsciiText.h"

namespace support {

// Folds by a range test on the byte, so the result does not depend on the locale, and bytes of
// 0x80 and above, such as those of a UTF-8 character, pass unchanged.
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = AsciiLower(c);
    return out;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && AsciiEqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool AsciiContainsNoCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty())
        return true;
    if (needle.size() > haystack.size())
        return false;
    // The bound adds to i instead of subtracting sizes; the last start tried is the one where the
    // needle ends with the haystack.
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
        if (AsciiEqualNoCase(haystack.substr(i, needle.size()), needle))
            return true;
    return false;
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        // Empty pieces are kept: "a,,b" split at "," gives "a", "" and "b", and an empty text
        // gives one empty piece. The pieces are views into text and hold only as long as it does.
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            break;
        start = at + separator.size();
    }
    return parts;
}

std::string_view Trim(std::string_view text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    // Blanks alone end here, so the search from the end below is sure to find a character.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string> ListEntries(std::string_view list) {
    std::vector<std::string> entries;
    // Entries left empty by trimming are dropped, so "a,,b" gives "a" and "b"; the rest are copied
    // and outlive the list.
    for (std::string_view piece : Split(list, ","))
        if (std::string_view entry = Trim(piece); !entry.empty())
            entries.emplace_back(entry);
    return entries;
}

} // namespace support
