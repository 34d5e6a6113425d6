// CurrentTime - the one source of "now" for the system.
//
// Every interval and time stamp the system decides on is taken from the Domino API's clock, so that a test can steer
// it through the stand-in's clock control. Nothing here fails.
#pragma once

#include <cstdint>

#include "domino/types.h"

// The current time as the API gives it.
TIMEDATE CurrentTimeDate();

// The same instant in whole seconds since 1970-01-01 00:00:00 UTC, for intervals and local time stamps.
std::int64_t CurrentUnixTime();

// Whole seconds since 1970-01-01 00:00:00 UTC of a TIMEDATE of the API (Julian day and hundredths since midnight UTC).
std::int64_t TimeDateToUnixTime(const TIMEDATE &time);
