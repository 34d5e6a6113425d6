// SchedulerState - the task's log line and event writer (see SchedulerState.h).
#include "scheduler/SchedulerState.h"

#include "common/CreateEvent.h"

void SchedulerState::Log(const std::wstring &text) const {
    if (log)
        log->LogNormal(text);
}

void SchedulerState::Event(std::int32_t category, const std::wstring &text) const {
    try {
        CreateEvent(serverProfile ? serverProfile->ServerName() : std::wstring()).Write(category, text);
    } catch (CreateEventError error) {
        Log(error.Message());
    }
}
