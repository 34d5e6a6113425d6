// CreateEvent - writes one event document into the configuration database.
//
// An event document (form "rvEvent") records the reporting server, the time, the job category as a number and as
// its name (the translation of the job id from the language profile, else the job's display name) and the text.
// The document is stored whole or not at all. The static Write takes the server name with every call; an instance
// keeps the server name and writes events for it.
// An event document that cannot be created or written, or a database that fails to open or close, is thrown as
// CreateEventError, declared beside the class rather than inside it.
#pragma once

#include <cstdint>
#include <string>

#include "common/ErrorBase.h"

RV_ERROR_CLASS(CreateEventError);

class CreateEvent {
public:
    explicit CreateEvent(std::wstring serverName) : serverName_(std::move(serverName)) {}

    // category is a job number of the job table: 3, 4 or 5.
    static void Write(const std::wstring &serverName, std::int32_t category, const std::wstring &text);
    void Write(std::int32_t category, const std::wstring &text) const;

private:
    std::wstring serverName_;
};
