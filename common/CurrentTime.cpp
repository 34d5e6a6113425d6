// CurrentTime - "now" from the Domino API's clock.
#include "common/CurrentTime.h"

#include <chrono>

#include "domino/api.h"

namespace {
constexpr std::int64_t kJulianDayOfUnixEpoch = 2440588;
}

TIMEDATE CurrentTimeDate() {
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    return now;
}

std::int64_t TimeDateToUnixTime(const TIMEDATE &time) {
    return (static_cast<std::int64_t>(time.Innards[1]) - kJulianDayOfUnixEpoch) * 86400 +
           static_cast<std::int64_t>(time.Innards[0] / 100);
}

std::int64_t CurrentUnixTime() {
    const TIMEDATE now = CurrentTimeDate();
    if (now.Innards[0] == 0 && now.Innards[1] == 0) {
        // The API gives "no time" only when its runtime could not start; a log stamp still needs a real time.
        using namespace std::chrono;
        return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    }
    return TimeDateToUnixTime(now);
}
