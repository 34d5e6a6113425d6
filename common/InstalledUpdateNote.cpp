// InstalledUpdateNote - one new "rvinstallationupdatenote" document per Write().
//
// The three texts are checked before the database is opened. The note lives in memory until its update; a failure
// before that closes it unsaved, so no partial document reaches RURizi.zor. Only a failing close after a successful
// update reports an error for a document that was stored.
#include "common/InstalledUpdateNote.h"

#include "domino/api.h"

#include "common/ConfigurationDatabase.h"
#include "common/ConfigurationDocumentItems.h"
#include "common/DominoApiTools.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"

namespace {

void ThrowIfFailed(STATUS status, const wchar_t *what) {
    if (status != NOERROR)
        throw DominoApiTools::DominoApiError(what + DominoApiTools::GetStatusText(status));
}

} // namespace

InstalledUpdateNote::InstalledUpdateNote(std::wstring item, std::wstring version, std::wstring server)
    : item_(std::move(item)), version_(std::move(version)), server_(std::move(server)) {}

void InstalledUpdateNote::Write() {
    try {
        if (item_.empty())
            throw InstalledUpdateNoteError(L"Item is empty.");
        if (version_.empty())
            throw InstalledUpdateNoteError(L"Version is empty.");
        if (server_.empty())
            throw InstalledUpdateNoteError(L"Server is empty.");

        NsfDbConnection database(kConfigurationDatabase);
        NOTEHANDLE created = NULLHANDLE;
        ThrowIfFailed(NSFNoteCreate(database.GetHandle(), &created), L"NSFNoteCreate failed: ");
        NoteHandle note(created); // closed unsaved on every way out before the update
        NsfNote items(note.GetHandle());
        items.SetTextItem(kFormItem, InstalledUpdateItem::Form);
        items.SetTextItemUtf8(InstalledUpdateItem::Version, version_);
        items.SetTextItemUtf8(InstalledUpdateItem::Item, item_);
        items.SetTextItemUtf8(InstalledUpdateItem::Server, server_);
        items.SetTextItemUtf8(InstalledUpdateItem::Subject, item_ + version_);
        items.SetTimeItemNow(InstalledUpdateItem::Date);
        ThrowIfFailed(NSFNoteUpdate(note.GetHandle(), 0), L"NSFNoteUpdate failed: ");
        ThrowIfFailed(note.TryClose(), L"NSFNoteClose failed: ");
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw InstalledUpdateNoteError(L"Could not create note: " + error.Message());
    } catch (InstalledUpdateNoteError error) {
        throw InstalledUpdateNoteError(L"Can not create note: " + error.Message());
    } catch (DominoApiTools::DominoApiError error) {
        throw InstalledUpdateNoteError(L"Can not create note:" + error.Message());
    } catch (NsfNote::DominoApiError error) {
        throw InstalledUpdateNoteError(L"Can not create note: " + error.Message());
    }
}
