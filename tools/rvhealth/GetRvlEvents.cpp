// GetRvlEvents - the event search, the document reads and the event-listing section.
//
// The search's own connection to the configuration database is held open across the search and the reads, and each
// document is read through a connection of its own; both are closed on the normal path so that a close failure is
// seen. A close failure after a document was read leaves its record in the list, followed by its error record.
#include "tools/rvhealth/GetRvlEvents.h"

#include <string>

#include "common/ConfigurationDatabase.h"
#include "common/ConfigurationDocumentItems.h"
#include "common/FormulaSearch.h"
#include "common/Logger.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/TextEncoding.h"

#include "tools/rvhealth/ReportOutput.h"

namespace {

constexpr unsigned int kListingDepth = 2;

} // namespace

void GetRvlEvents::Search(std::vector<EventRecord> &events) {
    try {
        NsfDbConnection connection(kConfigurationDatabase);
        // Every event document, found by its form.
        FormulaSearch search(kConfigurationDatabase, std::string("SELECT Form=\"") + EventItem::Form + "\"");
        search.Execute();
        for (const NOTEID &noteId : search.GetNoteIds()) {
            try {
                ReadEvent(noteId, events);
            } catch (InsertRvlEventError error) {
                EventRecord record;
                record.SetInsertError(error.Message());
                events.push_back(record);
            }
        }
        connection.Close();
    } catch (FormulaSearch::FormulaSearchError error) {
        throw GetRvlEventsError(L"Formula Error: " + error.Message());
    } catch (NsfDbConnection::DbConnectionError error) {
        throw GetRvlEventsError(L"NsfDbConnection Error: " + error.Message());
    }
}

void GetRvlEvents::ReadEvent(const NOTEID &noteId, std::vector<EventRecord> &events) {
    try {
        NsfDbConnection connection(kConfigurationDatabase);
        NoteHandle handle(connection, noteId);
        NsfNote note(handle);
        EventRecord record;
        record.category_text = note.GetTextItemOrEmpty(EventItem::CategoryText);
        record.event = note.GetTextItemOrEmpty(EventItem::Event);
        record.reported = NarrowToWide(note.GetTimeItemTextOrEmpty(EventItem::Reported));
        events.push_back(record);
        handle.Close();
        connection.Close();
    } catch (NsfNote::NsfNoteError error) {
        throw InsertRvlEventError(L"NsfNote Error: " + error.Message());
    } catch (NsfNote::NsfNoteInvalidItemType error) {
        // A reported item of another type than time is a document that cannot be read, like any other.
        throw InsertRvlEventError(L"NsfNote Error: " + error.Message());
    } catch (NsfNote::NsfNoteItemNotPresent error) {
        throw InsertRvlEventError(L"NsfNote Error: " + error.Message());
    } catch (NoteHandle::NoteHandleError error) {
        throw InsertRvlEventError(L"NoteHandle Error: " + error.Message());
    } catch (NsfDbConnection::DbConnectionError error) {
        throw InsertRvlEventError(L"NsfDbConnection Error: " + error.Message());
    }
}

void TestGetRvlEvents(Logger &log, bool echo) {
    const ReportOutput output(log, echo);
    output.Write(L"Testing Get RVL events:");
    try {
        std::vector<EventRecord> events;
        GetRvlEvents::Search(events);
        for (const EventRecord &record : events) {
            output.Write([&record] { return record.ToString(kListingDepth); });
        }
    } catch (GetRvlEventsError error) {
        output.Write(L"Error Testing Get RVL events: " + error.Message());
    }
    output.Write(L"Done Testing Get RVL events.");
}
