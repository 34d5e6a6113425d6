/* TimeStamp.cpp - the console log's time stamp; see TimeStamp.h. */
#include "support/TimeStamp.h"

namespace support {

std::string ConsoleTimeStamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return stamp;
}

} // namespace support
