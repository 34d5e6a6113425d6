// CurrentTime - "now" from the Domino API's clock.
#include "common/CurrentTime.h"

#include "domino/api.h"

namespace {
constexpr std::int64_t kJulianDayOfUnixEpoch = 2440588;
}

TIMEDATE CurrentTimeDate() {
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    return now;
}

std::int64_t TimeDateToUnixTime(const TIMEDATE& time) {
    return (static_cast<std::int64_t>(time.Innards[1]) - kJulianDayOfUnixEpoch) * 86400 +
           static_cast<std::int64_t>(time.Innards[0] / 100);
}

std::int64_t CurrentUnixTime() { return TimeDateToUnixTime(CurrentTimeDate()); }
