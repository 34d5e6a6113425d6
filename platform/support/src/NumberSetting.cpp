/* NumberSetting.cpp - whole-number settings read whole; see NumberSetting.h. */
#include "support/NumberSetting.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include "support/AsciiText.h"
#include "support/EscapeControls.h"

namespace support {

namespace {

constexpr unsigned long long kDecimalBase = 10;
// The magnitude of the most negative value a long long holds.
constexpr unsigned long long kLargestNegative = static_cast<unsigned long long>(LLONG_MAX) + 1;

} // namespace

std::optional<long long> ParseWholeNumber(std::string_view text, long long lowest, long long highest) {
    std::string_view digits = Trim(text, kBlanks);
    // Only '-' is taken as a sign; "+5" and "- 5" fail the digit test below.
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative)
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    // Unsigned, so that the magnitude of LLONG_MIN, one more than LLONG_MAX, fits.
    unsigned long long magnitude = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<unsigned long long>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap unnoticed. With a 64-bit
        // magnitude of 1844674407370955161, a next digit 5 gives exactly ULLONG_MAX and passes; a
        // 6 is refused.
        if (magnitude > (ULLONG_MAX - digit) / kDecimalBase)
            return std::nullopt;
        magnitude = magnitude * kDecimalBase + digit;
    }
    if (magnitude > (negative ? kLargestNegative : static_cast<unsigned long long>(LLONG_MAX)))
        return std::nullopt;
    // LLONG_MIN is a case of its own because its magnitude has no positive long long to negate.
    // "-0" gives 0.
    const long long value = !negative                       ? static_cast<long long>(magnitude)
                            : magnitude == kLargestNegative ? LLONG_MIN
                                                            : -static_cast<long long>(magnitude);
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

NumberReading ReadNumberSetting(const NumberSetting &setting, std::optional<std::string_view> text) {
    // Not set and set to nothing differ: a missing text takes the default silently, while an empty
    // one fails to parse and is refused below.
    if (!text)
        return {setting.fallback, {}};
    if (const auto value = ParseWholeNumber(*text, setting.lowest, setting.highest))
        return {*value, {}};
    // The value is escaped so that a line break or other control character in it cannot split or
    // disturb the one-line message.
    return {setting.fallback, std::string(setting.name) + " \"" + EscapeControls(*text) +
                                  "\" is not a whole number from " + std::to_string(setting.lowest) + " to " +
                                  std::to_string(setting.highest) + "; using " + std::to_string(setting.fallback)};
}

void SayRefusal(const std::string &refusal) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, refusal.c_str());
}

} // namespace support
