// LogStatusError - text + status text at level 0.
#include "router/LogStatusError.h"

#include "common/DominoApiTools.h"
#include "common/Logger.h"

// The status text follows directly, so callers end their text with a colon and a space.
void LogStatusError(STATUS status, Logger &logger, const std::wstring &text) {
    if (logger.level >= LogLevel::Minimal)
        logger.Log(text + DominoApiTools::GetStatusText(status), false, true, 0);
}
