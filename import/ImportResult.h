// ImportResult - the counters and failure messages of the current step of the user import.
//
// Processed counts the entries a step took off the work list, created and updated the user profile documents it
// wrote, failed the entries whose import failed; messages holds one text per failed entry, in order, each one line
// with its control characters escaped. GetReport renders them for the task's log. Nothing here fails but the standard
// allocation failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ImportResult {
public:
    // Sets the four counters to 0 and empties the messages.
    void Clear();
    void AddMessage(std::wstring message);
    // A blank line, "IMPORT RESULT:" with the processed count, the four counters and the messages one tab deeper.
    std::wstring GetReport(std::int32_t indent) const;

    std::int32_t processed = 0;
    std::int32_t created = 0;
    std::int32_t updated = 0;
    std::int32_t failed = 0;
    std::vector<std::wstring> messages;
};
