// NumberToWString - the decimal wide text of a 32-bit integer, for log lines, dumps and verdict texts.
//
// A minus sign for a negative value, no grouping, no padding, whatever the program's locale. Nothing fails but
// the standard allocation failure.
#pragma once

#include <cstdint>
#include <string>

std::wstring NumberToWString(const std::int32_t &value);
std::wstring NumberToWString(const std::uint32_t &value);
