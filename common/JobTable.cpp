// JobTable - the constant job tables.
#include "common/JobTable.h"

// JobIds and JobNames share one index, so a new job needs its entry at the same position in both.
const std::array<std::wstring, 6> JobIds = {L"", L"", L"", L"nab_import", L"user_sync", L"software_update"};
const std::array<std::wstring, 6> JobNames = {
    L"", L"", L"", L"User Import", L"User Synchronization", L"Software Updates"};
const std::array<std::string, 2> DirectoryFormNames = {"Person", "Database"};

namespace {

std::wstring Entry(const std::array<std::wstring, 6> &table, std::int32_t category) {
    // Negative numbers are turned away before the cast to an unsigned type; 5 still reads the last
    // entry, 6 gives an empty text.
    if (category < 0 || static_cast<std::size_t>(category) >= table.size())
        return std::wstring();
    return table[static_cast<std::size_t>(category)];
}

} // namespace

std::wstring JobId(std::int32_t category) {
    return Entry(JobIds, category);
}

std::wstring JobName(std::int32_t category) {
    return Entry(JobNames, category);
}
