// JobTable - the numbers, ids and display names of the jobs that write events, shared by every program.
//
// JobIds and JobNames are indexed by the event category (3 user import, 4 user synchronisation, 5 software
// updates); the entries below 3 are empty. DirectoryFormNames holds the two directory forms the import selects.
// JobId and JobName give "" for any other number instead of reading past the table. Nothing here fails.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr std::int32_t kJobNabImport = 3;
constexpr std::int32_t kJobUserSync = 4;
constexpr std::int32_t kJobSoftwareUpdate = 5;

extern const std::array<std::wstring, 6> JobIds;
extern const std::array<std::wstring, 6> JobNames;
extern const std::array<std::string, 2> DirectoryFormNames;

// The entry of the table for the number; "" outside the table.
std::wstring JobId(std::int32_t category);
std::wstring JobName(std::int32_t category);
