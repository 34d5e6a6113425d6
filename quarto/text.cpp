// quarto::text - case, prefixes, replacement, comparison, formatting and decimal reading on byte strings.
//
// vformat sizes its buffer from the formatter's own answer (glibc reports the length it needs), so one retry at
// most; a formatter error gives an empty text. parse_int32 accumulates with saturation, so no input overflows.
#include "quarto/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <vector>

namespace quarto::text {

std::string &to_upper(std::string &text) {
    for (char &c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string &to_lower(std::string &text) {
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string lower_copy(const std::string &text) {
    std::string copy = text;
    return to_lower(copy);
}

bool starts_with(const std::string &text, const std::string &prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string &replace_all(std::string &text, const std::string &search, const std::string &replacement) {
    if (search.empty()) {
        return text;
    }
    std::string::size_type position = 0;
    while ((position = text.find(search, position)) != std::string::npos) {
        text.replace(position, search.size(), replacement);
        position += replacement.size();
    }
    return text;
}

bool iequals::operator()(const std::string &a, const std::string &b) const {
    return lower_copy(a) == lower_copy(b);
}

bool iless::operator()(const std::string &a, const std::string &b) const {
    // std::string compares through char_traits<char>, which orders as unsigned bytes.
    return lower_copy(a) < lower_copy(b);
}

std::string vformat(const char *format, va_list arguments) {
    if (format == nullptr) {
        return {};
    }
    std::vector<char> buffer(1024);
    for (;;) {
        va_list attempt;
        va_copy(attempt, arguments);
        int written = std::vsnprintf(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        if (written < 0) {
            return {};
        }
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

std::int32_t parse_int32(const char *text) {
    if (text == nullptr) {
        return 0;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = std::min<std::int64_t>(value * 10 + (*p - '0'), limit);
        ++p;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace quarto::text
