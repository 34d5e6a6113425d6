// quarto::text - routines on narrow byte strings: case, prefixes, replacement, case-blind comparison, formatting and
// the decimal reading every atol-style parse of the system goes through.
//
// Strings are byte sequences with their own length; a zero byte is an ordinary byte. Case mapping is that of the
// C library in the "C" locale (ASCII letters only), which the system never changes. No routine reports an error of
// its own; running out of memory raises std::bad_alloc.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace quarto::text {

std::string &to_upper(std::string &text);
std::string &to_lower(std::string &text);
std::string lower_copy(const std::string &text);

bool starts_with(const std::string &text, const std::string &prefix);
bool ends_with(const std::string &text, const std::string &suffix);

// Replaces every occurrence left to right; an inserted replacement is never searched again. An empty search text
// changes nothing.
std::string &replace_all(std::string &text, const std::string &search, const std::string &replacement);

// Equality of the lower-case copies.
struct iequals {
    bool operator()(const std::string &a, const std::string &b) const;
};

// Byte-wise order (unsigned bytes, a proper prefix first) of the lower-case copies; orders a std::map.
struct iless {
    bool operator()(const std::string &a, const std::string &b) const;
};

// printf-style formatting into a new string; the length is the one the formatter reports, so a NUL from "%c" stays.
std::string vformat(const char *format, va_list arguments);
std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// atol rules (leading white space, one optional sign, decimal digits up to the first other character; none gives 0)
// with the value clamped to the 32-bit range. A null pointer gives 0.
std::int32_t parse_int32(const char *text);

} // namespace quarto::text
