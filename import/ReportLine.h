// ReportLine - the opening of one line of the import and synchronisation reports.
//
// Every line of those reports starts with a line feed followed by the caller's indent as tab characters; a negative
// indent counts as none. Nothing fails but the standard allocation failure.
#pragma once

#include <cstdint>
#include <string>

// A line feed and indent tab characters.
std::wstring ReportLine(std::int32_t indent);
