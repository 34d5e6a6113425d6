// LogStatusError - writes a failure text followed by a Domino status text as a level-0 line of the hook's log.
//
// The line is written at every configured level (unless logging is switched off below 0). Nothing is thrown but the
// standard allocation failure.
#pragma once

#include <string>

#include "domino/types.h"

class Logger;

void LogStatusError(STATUS status, Logger &logger, const std::wstring &text);
