// CreateEvent - one new "rvEvent" document per call.
//
// The note lives in memory until its update; any failure before that closes it unsaved and then closes the database,
// so no partial event reaches RURizi.zor. A failed translation look-up is no failure: the display name is written.
// A category outside the job table is refused before anything is opened.
#include "common/CreateEvent.h"

#include "domino/api.h"

#include "common/ConfigurationDatabase.h"
#include "common/ConfigurationDocumentItems.h"
#include "common/DominoApiTools.h"
#include "common/JobTable.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/NumberToWString.h"
#include "common/RavelinTranslation.h"

namespace {

std::wstring CategoryText(std::int32_t category) {
    std::wstring name;
    bool lookupFailed = false;
    try {
        name = RavelinTranslation::GetText("rvlrvevent", JobId(category), JobName(category));
    } catch (RavelinTranslation::RavelinTranslationError) {
        lookupFailed = true;
    }
    if (lookupFailed || name.empty())
        name = JobName(category);
    return name;
}

} // namespace

void CreateEvent::Write(const std::wstring &serverName, std::int32_t category, const std::wstring &text) {
    if (JobId(category).empty())
        throw CreateEventError(L"Unknown event category: " + NumberToWString(category));
    try {
        NsfDbConnection database(kConfigurationDatabase);
        NOTEHANDLE created = NULLHANDLE;
        const STATUS status = NSFNoteCreate(database.GetHandle(), &created);
        if (status != NOERROR) {
            throw DominoApiTools::DominoApiError(L"NsfNoteCreate failed with error: " +
                                                 DominoApiTools::GetStatusText(status));
        }
        NoteHandle handle(created);
        NsfNote note(handle.GetHandle());
        note.SetTextItem(kFormItem, EventItem::Form);
        note.SetTextItem(EventItem::Subject, "Ravelin Event");
        note.SetTimeItemNow(EventItem::Reported);
        note.SetTextItemUtf8(EventItem::Server, serverName);
        note.SetNumberItem(EventItem::Category, static_cast<NUMBER>(category));
        note.SetTextItemUtf8(EventItem::CategoryText, CategoryText(category));
        note.SetTextItemUtf8(EventItem::Event, text);
        handle.Update();
        handle.Close();
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw CreateEventError(L"DBconecction failed: " + error.Message());
    } catch (DominoApiTools::DominoApiError error) {
        throw CreateEventError(error.Message());
    } catch (NsfNote::DominoApiError error) {
        throw CreateEventError(L"NsfNoteError: " + error.Message());
    } catch (NsfNote::NsfNoteError error) {
        throw CreateEventError(L"NsfNoteError: " + error.Message());
    } catch (NoteHandle::NoteHandleError error) {
        throw CreateEventError(L"Could not open or close notehandle: " + error.Message());
    }
}

void CreateEvent::Write(std::int32_t category, const std::wstring &text) const {
    Write(serverName_, category, text);
}
