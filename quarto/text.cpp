// quarto::text - case, prefixes, searching, replacement, comparison, formatting, character classes, decimal reading
// and the global locale, on narrow and wide strings.
//
// Narrow case mapping goes through the C library, wide case mapping and every character class through the
// std::ctype facets of the global locale. vformat sizes its buffer from the formatter's own answer (glibc reports
// the length it needs), so one retry at most; the wide formatter only says that the text did not fit, so its buffer
// doubles up to a bound that ends the loop for a format that fails for any other reason. parse_int64 accumulates
// with saturation, so no input overflows.
#include "quarto/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <limits>
#include <locale>
#include <stdexcept>
#include <vector>

namespace quarto::text {

namespace {

// Counts characters, not bytes: the narrow and the wide formatter both make their first attempt
// with this many elements.
constexpr std::size_t kFirstFormatBuffer = 1024;
// 2^26 elements, still tried because the loop test is inclusive. Starting from 2^10, the wide
// formatter makes at most 17 attempts.
constexpr std::size_t kLargestWideFormatBuffer = std::size_t{1} << 26;

// The reference points into the facet held by the global locale, not into the temporary here. It
// stays good only while some locale holds that facet, so callers fetch it for each operation and
// must not keep it across set_locale.
const std::ctype<wchar_t> &wide_classes() {
    return std::use_facet<std::ctype<wchar_t>>(std::locale());
}

// search and replacement are read again in each round, after text has changed, so both should be
// strings other than text.
template <class String> String &replace_every(String &text, const String &search, const String &replacement) {
    // An empty search is found at every position, so the loop below would never reach npos.
    if (search.empty()) {
        return text;
    }
    typename String::size_type position = 0;
    while ((position = text.find(search, position)) != String::npos) {
        text.replace(position, search.size(), replacement);
        // Continues behind the inserted text, which is what ends the loop when the replacement
        // contains the search: "a" to "aa" in "ba" matches at 1, gives "baa" and goes on from 3,
        // the end.
        position += replacement.size();
    }
    return text;
}

// Duplicates in set change nothing. Each character costs a linear search through set, so the work
// grows with the product of both lengths.
template <class String> String kept(const String &text, const String &set) {
    String result;
    for (auto c : text) {
        if (set.find(c) != String::npos) {
            result += c;
        }
    }
    return result;
}

// Works on its by-value parameter, so the caller's string is untouched. String decides which
// overload of to_upper or to_lower the pointer means.
template <class String> String changed_copy(String text, String &(*change)(String &)) {
    return change(text);
}

template <class String> bool begins(const String &text, const String &prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

template <class String> bool finishes(const String &text, const String &suffix) {
    // The size test has to come first: with a longer suffix the subtraction would wrap around and
    // compare would throw std::out_of_range. For "abc" and "bc" the comparison starts at 3 - 2 =
    // 1.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

std::string &to_upper(std::string &text) {
    for (char &c : text) {
        // The C function is defined only for unsigned char values and EOF; a plain char may be
        // negative, so the cast is needed for bytes from 0x80 up.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::wstring &to_upper(std::wstring &text) {
    // The facet maps the half-open range in place; an empty string gives an empty range.
    wide_classes().toupper(text.data(), text.data() + text.size());
    return text;
}

std::string &to_lower(std::string &text) {
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::wstring &to_lower(std::wstring &text) {
    wide_classes().tolower(text.data(), text.data() + text.size());
    return text;
}

std::string upper_copy(const std::string &text) {
    return changed_copy<std::string>(text, to_upper);
}

std::wstring upper_copy(const std::wstring &text) {
    return changed_copy<std::wstring>(text, to_upper);
}

std::string lower_copy(const std::string &text) {
    return changed_copy<std::string>(text, to_lower);
}

std::wstring lower_copy(const std::wstring &text) {
    return changed_copy<std::wstring>(text, to_lower);
}

bool starts_with(const std::string &text, const std::string &prefix) {
    return begins(text, prefix);
}

bool starts_with(const std::wstring &text, const std::wstring &prefix) {
    return begins(text, prefix);
}

bool ends_with(const std::string &text, const std::string &suffix) {
    return finishes(text, suffix);
}

bool ends_with(const std::wstring &text, const std::wstring &suffix) {
    return finishes(text, suffix);
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

bool contains(const std::wstring &text, const std::wstring &part) {
    return text.find(part) != std::wstring::npos;
}

std::string keep_only(const std::string &text, const std::string &set) {
    return kept(text, set);
}

std::wstring keep_only(const std::wstring &text, const std::wstring &set) {
    return kept(text, set);
}

std::string &replace_all(std::string &text, const std::string &search, const std::string &replacement) {
    return replace_every(text, search, replacement);
}

std::wstring &replace_all(std::wstring &text, const std::wstring &search, const std::wstring &replacement) {
    return replace_every(text, search, replacement);
}

std::string replace_all_copy(std::string text, const std::string &search, const std::string &replacement) {
    return replace_every(text, search, replacement);
}

std::wstring replace_all_copy(std::wstring text, const std::wstring &search, const std::wstring &replacement) {
    return replace_every(text, search, replacement);
}

// Each call builds two lower-case copies. Narrow text is mapped byte by byte, so letters that take
// several bytes are compared by exact value.
bool iequals::operator()(const std::string &a, const std::string &b) const {
    return lower_copy(a) == lower_copy(b);
}

bool iequals::operator()(const std::wstring &a, const std::wstring &b) const {
    return lower_copy(a) == lower_copy(b);
}

// Keys that differ only in case are equivalent, so a map holds just one of them. The order depends
// on the global locale, which must not change while a map ordered by this has entries.
bool iless::operator()(const std::string &a, const std::string &b) const {
    // std::string compares through char_traits<char>, which orders as unsigned bytes.
    return lower_copy(a) < lower_copy(b);
}

std::string vformat(const char *format, va_list arguments) {
    if (format == nullptr) {
        return {};
    }
    std::vector<char> buffer(kFirstFormatBuffer);
    for (;;) {
        va_list attempt;
        // The formatter consumes the list it is given, so each attempt gets its own copy. The
        // caller's list stays at its start and is still the caller's to end.
        va_copy(attempt, arguments);
        int written = std::vsnprintf(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        // A negative result is a formatting error and not a lack of room, so a larger buffer would
        // not help.
        if (written < 0) {
            return {};
        }
        // The reported length leaves out the terminator, hence the strict comparison: 1023
        // characters fit into 1024 elements, 1024 do not and lead to a second round with 1025.
        if (static_cast<std::size_t>(written) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(written));
        }
        buffer.resize(static_cast<std::size_t>(written) + 1);
    }
}

std::string format(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = vformat(format, arguments);
    va_end(arguments);
    return text;
}

std::wstring vformat(const wchar_t *format, va_list arguments) {
    if (format == nullptr) {
        return {};
    }
    // A negative result can mean a short buffer or a bad format, so both lead to the next size. A
    // text of 3000 characters fails at 1024 and 2048 and fits at 4096; a format that can never be
    // written goes through every size before the empty result.
    for (std::size_t size = kFirstFormatBuffer; size <= kLargestWideFormatBuffer; size *= 2) {
        std::vector<wchar_t> buffer(size);
        va_list attempt;
        va_copy(attempt, arguments);
        int written = std::vswprintf(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        if (written >= 0) {
            return std::wstring(buffer.data(), static_cast<std::size_t>(written));
        }
    }
    return {};
}

std::wstring format(const wchar_t *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::wstring text = vformat(format, arguments);
    va_end(arguments);
    return text;
}

bool all_digits(const std::string &text) {
    // One table lookup per byte replaces a facet call. The unsigned cast below keeps the index
    // from going negative for bytes from 0x80 up.
    const std::ctype_base::mask *table = std::use_facet<std::ctype<char>>(std::locale()).table();
    return std::all_of(text.begin(), text.end(), [table](char c) {
        return (table[static_cast<unsigned char>(c)] & std::ctype_base::digit) != 0;
    });
}

bool all_digits(const std::wstring &text) {
    const std::ctype<wchar_t> &classes = wide_classes();
    return std::all_of(text.begin(), text.end(), [&](wchar_t c) { return classes.is(std::ctype_base::digit, c); });
}

bool has_visible(const std::wstring &text) {
    const std::ctype<wchar_t> &classes = wide_classes();
    return std::any_of(text.begin(), text.end(), [&](wchar_t c) {
        // The print class includes the space character, so white space has to be excluded
        // separately.
        return classes.is(std::ctype_base::print, c) && !classes.is(std::ctype_base::space, c);
    });
}

void set_locale(const std::string &name) {
    std::locale chosen;
    // The new locale is built completely before the global one is replaced, so a name that fails
    // leaves the old one in force. The library's own message is swapped for a fixed text.
    try {
        chosen = std::locale(name);
    } catch (const std::runtime_error &) {
        throw std::runtime_error("bad locale name");
    }
    std::locale::global(chosen);
}

// Narrows only after the 64-bit reading has saturated, so no input length can wrap: "3000000000"
// gives 2147483647, and so does a number of thirty digits.
std::int32_t parse_int32(const char *text) {
    std::int64_t value = parse_int64(text);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::int64_t parse_int64(const char *text) {
    if (text == nullptr) {
        return 0;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    // Tab to carriage return is one contiguous range of five control characters. The set is fixed
    // here and does not follow the global locale.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    bool negative = false;
    // Only one sign is taken; in "+-5" the minus then stops the digit loop and the result is 0.
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Accumulated as a magnitude, which has room for the one value more that the negative side holds.
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    std::uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        unsigned digit = *p - '0';
        // Tests before multiplying, so the product never exceeds limit. With the positive limit
        // 9223372036854775807 and value 922337203685477580, digit 7 is accepted exactly, while
        // digit 8 lowers the bound to 922337203685477579 and gives limit. Once there, value stays
        // at limit while the remaining digits are consumed.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
        ++p;
    }
    // Negating in unsigned arithmetic avoids signed overflow: for the magnitude 2^63 the
    // difference is again 2^63, which converts to the smallest 64-bit value.
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

} // namespace quarto::text
