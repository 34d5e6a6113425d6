/* NumberSetting.h - the stand-ins' whole-number settings (notes.ini StandIn_* values, NSTANDIN_* variables), each
 * read whole.
 *
 * A value is decimal digits with an optional leading '-'; blanks around them are allowed. A unit ("10MB"), a word, a
 * fraction, an empty value or a number outside the setting's range is refused: the setting then takes its default,
 * and the refusal is one line naming the setting, the value as given (control characters escaped) and the value used
 * instead. SayRefusal writes such a line on the standard error, after the program's name; nothing here fails. */
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

struct NumberSetting {
    const char *name;
    long long lowest;
    long long highest;
    long long fallback; // the default, within the range
};

// What reading a setting gave: the value to use, and the refusal line when the value as given was refused.
struct NumberReading {
    long long value;
    std::string refusal; // empty when nothing was refused
};

// The whole number the text holds, when it holds one from lowest to highest.
std::optional<long long> ParseWholeNumber(std::string_view text, long long lowest, long long highest);
// The setting read from its value as given; nullopt (not set at all) gives the default without a refusal.
NumberReading ReadNumberSetting(const NumberSetting &setting, std::optional<std::string_view> text);
// "<program>: <refusal>" as one line on the standard error, the program named as it was started.
void SayRefusal(const std::string &refusal);

} // namespace support
