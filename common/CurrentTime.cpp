// CurrentTime - seconds since 1970 from the system clock.
#include "common/CurrentTime.h"

#include <chrono>

std::int64_t CurrentUnixTime() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}
