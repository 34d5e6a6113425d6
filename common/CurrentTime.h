// CurrentTime - "now" for every interval and time stamp the system decides on.
//
// All reload, refresh and schedule decisions and every log stamp take the time from here, so that they follow one
// clock. The result is whole seconds since 1 January 1970 (UTC), 64 bits wide. It cannot fail.
#pragma once

#include <cstdint>

std::int64_t CurrentUnixTime();
