// ScanResultTrace - the level-4 debug trace of a message's verdict: the scan result, the note's flags and the
// update flags, each indented by the given number of tabs. A negative indent throws std::length_error.
#pragma once

#include <cstdint>
#include <string>

#include "domino/types.h"

class ScanResult;

std::wstring TraceScanResult(NOTEHANDLE note, WORD updateFlags, const ScanResult &scanResult, std::int32_t indent);
