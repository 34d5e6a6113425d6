/* TimeCodec.h - conversions between TIMEDATE, Unix time and local calendar fields, and the stand-in's clock.
 *
 * TIMEDATE: Innards[0] hundredths of a second since midnight UTC, Innards[1] Julian day number of the UTC date.
 * Local fields come from the process's time zone (TZ). Conversions of times outside years 1-9999 fail. */
#pragma once

#include <optional>
#include <string>

#include "domino/types.h"

namespace standin {

constexpr DWORD kUnixEpochJulianDay = 2440588;

TIMEDATE TimeFromHundredths(long long unixHundredths);
long long HundredthsFromTime(const TIMEDATE &time);
TIMEDATE Now();
long long Pack(const TIMEDATE &time); // Innards[1] << 32 | Innards[0], the stored form
TIMEDATE Unpack(long long packed);
bool IsNoTime(const TIMEDATE &time);

struct LocalTime {
    int year, month, day, weekday, hour, minute, second, hundredth, dst, zone;
};
// Local calendar fields; nothing when the time lies outside years 1-9999.
std::optional<LocalTime> ToLocal(const TIMEDATE &time);
// A local calendar time → TIMEDATE; nothing when the fields are out of range.
std::optional<TIMEDATE> FromLocal(int year, int month, int day, int hour, int minute, int second, int hundredth);

// The machine settings of OSGetIntlSettings.
INTLFORMAT MachineIntlSettings();
// Text of a time: date and/or time per format (null: date and time), order and separators per settings.
std::string FormatTime(const INTLFORMAT &settings, const TFMT *format, const TIMEDATE &time);

} // namespace standin
