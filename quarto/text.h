// quarto::text - routines on narrow byte strings and their wide twins: case, prefixes, searching, filtering,
// replacement, case-blind comparison, formatting, character classes, the decimal reading every atol-style parse of
// the system goes through, and the program's global locale.
//
// Strings are sequences with their own length; a zero is an ordinary character. Case mapping and the character
// classes follow the program's global locale, which is the classic "C" locale (ASCII letters only) unless
// set_locale chose another; the system itself never changes it. A wide helper behaves character for character
// like its narrow twin. Only set_locale reports an error of its own (std::runtime_error "bad locale name");
// running out of memory raises std::bad_alloc.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace quarto::text {

std::string &to_upper(std::string &text);
std::wstring &to_upper(std::wstring &text);
std::string &to_lower(std::string &text);
std::wstring &to_lower(std::wstring &text);
std::string upper_copy(const std::string &text);
std::wstring upper_copy(const std::wstring &text);
std::string lower_copy(const std::string &text);
std::wstring lower_copy(const std::wstring &text);

// Exact case; an empty prefix, suffix or part is always found.
bool starts_with(const std::string &text, const std::string &prefix);
bool starts_with(const std::wstring &text, const std::wstring &prefix);
bool ends_with(const std::string &text, const std::string &suffix);
bool ends_with(const std::wstring &text, const std::wstring &suffix);
bool contains(const std::string &text, const std::string &part);
bool contains(const std::wstring &text, const std::wstring &part);

// The characters of text that occur in set, in their order.
std::string keep_only(const std::string &text, const std::string &set);
std::wstring keep_only(const std::wstring &text, const std::wstring &set);

// Replaces every occurrence left to right; an inserted replacement is never searched again. An empty search text
// changes nothing.
std::string &replace_all(std::string &text, const std::string &search, const std::string &replacement);
std::wstring &replace_all(std::wstring &text, const std::wstring &search, const std::wstring &replacement);
std::string replace_all_copy(std::string text, const std::string &search, const std::string &replacement);
std::wstring replace_all_copy(std::wstring text, const std::wstring &search, const std::wstring &replacement);

// Equality of the lower-case copies.
struct iequals {
    bool operator()(const std::string &a, const std::string &b) const;
    bool operator()(const std::wstring &a, const std::wstring &b) const;
};

// Byte-wise order (unsigned bytes, a proper prefix first) of the lower-case copies; orders a std::map.
struct iless {
    bool operator()(const std::string &a, const std::string &b) const;
};

// printf-style formatting into a new string; the length is the one the formatter reports, so a NUL from "%c" stays.
// The wide form doubles its buffer while the text does not fit; a format it cannot write at all gives an empty text.
std::string vformat(const char *format, va_list arguments);
std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::wstring vformat(const wchar_t *format, va_list arguments);
std::wstring format(const wchar_t *format, ...);

// True when every character is a digit (so for an empty text).
bool all_digits(const std::string &text);
bool all_digits(const std::wstring &text);
// True when some character is printable and not white space.
bool has_visible(const std::wstring &text);

// Makes the named locale the program's global one (all categories, C library included); an unknown name raises
// std::runtime_error "bad locale name" and changes nothing.
void set_locale(const std::string &name);

// atol rules (leading white space, one optional sign, decimal digits up to the first other character; none gives 0)
// with the value held to the 32-bit or the 64-bit range. A null pointer gives 0.
std::int32_t parse_int32(const char *text);
std::int64_t parse_int64(const char *text);

} // namespace quarto::text
