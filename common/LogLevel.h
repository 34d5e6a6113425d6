// LogLevel - the five levels of the system's logs, from 0 "Minimal" to 4 "Debug", and the one table of their names.
//
// A logger writes a message whose level is at or below its own; the configuration's "LogLevel" item gives the level
// as its number, and the configuration dump shows its name. Below Minimal nothing is written.
#pragma once

#include <cstdint>

namespace LogLevel {

constexpr std::int32_t Minimal = 0;
constexpr std::int32_t Low = 1;
constexpr std::int32_t Normal = 2;
constexpr std::int32_t High = 3;
constexpr std::int32_t Debug = 4;

struct NamedLevel {
    std::int32_t level;
    const wchar_t *name;
};

inline constexpr NamedLevel kNames[] = {
    {Minimal, L"Minimal"}, {Low, L"Low"}, {Normal, L"Normal"}, {High, L"High"}, {Debug, L"Debug"},
};

} // namespace LogLevel
