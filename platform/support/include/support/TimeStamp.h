/* TimeStamp.h - the local-time stamp that opens every line of the server stand-in's console log.
 *
 * "YYYY-MM-DD HH:MM:SS" in the process's time zone; the caller chooses the clock (the wall clock or the
 * stand-in's steered one). */
#pragma once

#include <ctime>
#include <string>

namespace support {

std::string ConsoleTimeStamp(std::time_t when);

} // namespace support
