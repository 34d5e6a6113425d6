// TestEvents - three events through the event writer the scheduler uses.
#include "tools/rvhealth/TestEvents.h"

#include <cstdint>
#include <string>

#include "common/CreateEvent.h"
#include "common/DominoApiTools.h"
#include "common/JobTable.h"
#include "common/ProductEnvironment.h"

#include "tools/rvhealth/ReportOutput.h"

namespace {

// Writes a fixed table of sample events through one shared writer, between a start line and an end
// line in the report. Table order is write order.
struct TestEvent {
    std::int32_t category;
    const wchar_t *text;
};

constexpr TestEvent kTestEvents[] = {
    {kJobNabImport, L"This is a testmessage in the NABImport-category."},
    {kJobSoftwareUpdate, L"This is a testmessage in the softwareupdate-category."},
    {kJobUserSync, L"This is a testmessage in the Usersync-category."},
};

} // namespace

void CreateTestEvents(Logger &log, bool echo) {
    const ReportOutput output(log, echo);
    output.Write(L"Creating ravelin test events.");
    std::wstring serverName;
    // Read outside the try block, so an exception from here would pass the handlers below and
    // reach the caller.
    GetServerNameWide(serverName);
    try {
        const CreateEvent writer(serverName);
        for (const TestEvent &event : kTestEvents) {
            writer.Write(event.category, event.text);
        }
    } catch (CreateEventError error) {
        output.Write(L"Create event error: " + error.Message());
    } catch (DominoApiTools::DominoApiError error) {
        output.Write(L"Create event error: " + error.Message());
    } catch (DominoApiTools::DominoApiToolsError error) {
        output.Write(L"Create event error: " + error.Message());
    }
    // Placed after the handlers, so it also appears when a caught error cut the writes short; it
    // does not prove that every event was stored.
    output.Write(L"Done creating ravelin test events.");
}
