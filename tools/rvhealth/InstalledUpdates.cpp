// InstalledUpdates - search, note reads and the text of the installed-updates section.
//
// The section's own connection to the configuration database is held open across the search and the reads, and each
// note is read through a connection of its own; both are closed on the normal path so that a close failure is seen.
#include "tools/rvhealth/InstalledUpdates.h"

#include "common/ConfigurationDatabase.h"
#include "common/ConfigurationDocumentItems.h"
#include "common/DominoApiTools.h"
#include "common/FormulaSearch.h"
#include "common/Logger.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/TextEncoding.h"
#include "common/TextHelpers.h"

#include "tools/rvhealth/ReportOutput.h"

namespace {

constexpr unsigned int kReportIndent = 5;

} // namespace

std::wstring InstalledUpdates::UpdateItem::ToString(unsigned int indent) const {
    const std::wstring lineStart = L"\n" + std::wstring(indent + 1, L'\t');
    return EscapeControlCharacters(installed_on_server) + lineStart + L"Date:\t\t" +
           EscapeControlCharacters(installed_date) + lineStart + L"Item:\t\t" + EscapeControlCharacters(install_item) +
           lineStart + L"Version:\t" + EscapeControlCharacters(update_version);
}

void InstalledUpdates::Report(Logger &log, bool echo) {
    const ReportOutput output(log, echo);
    output.Write(L"SEARCHING FOR INSTALLED UPDATES...");
    try {
        InstalledUpdates updates;
        updates.Load();
        output.Write([&updates] { return updates.Print(kReportIndent); });
    } catch (InstalledUpdatesError error) {
        output.Write(error.Message());
    }
}

void InstalledUpdates::Load() {
    try {
        NsfDbConnection connection(kConfigurationDatabase);
        // Every installed-update note, found by its form.
        FormulaSearch search(kConfigurationDatabase, std::string("SELECT Form=\"") + InstalledUpdateItem::Form + "\"");
        search.Execute();
        for (const NOTEID &noteId : search.GetNoteIds()) {
            ReadNote(noteId);
        }
        connection.Close();
    } catch (FormulaSearch::FormulaSearchError error) {
        throw InstalledUpdatesError(L"Could not complete formula search:  " + error.Message());
    } catch (NsfDbConnection::DbConnectionError error) {
        throw InstalledUpdatesError(L"Could not open or close database connection:  " + error.Message());
    } catch (InstalledUpdateLoadError error) {
        throw InstalledUpdatesError(L"Could not load updateitem:  " + error.Message());
    }
}

void InstalledUpdates::ReadNote(const NOTEID &noteId) {
    try {
        NsfDbConnection connection(kConfigurationDatabase);
        NoteHandle handle(connection, noteId);
        NsfNote note(handle);
        UpdateItem item;
        item.install_item = note.GetTextItemOrEmpty(InstalledUpdateItem::Item);
        item.update_version = note.GetTextItemOrEmpty(InstalledUpdateItem::Version);
        item.installed_on_server = note.GetTextItemOrEmpty(InstalledUpdateItem::Server);
        item.installed_date = NarrowToWide(note.GetTimeItemTextOrEmpty(InstalledUpdateItem::Date));
        items_.push_back(item);
        handle.Close();
        connection.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw InstalledUpdateLoadError(error.Message());
    } catch (NoteHandle::NoteHandleError error) {
        throw InstalledUpdateLoadError(error.Message());
    } catch (NsfNote::NsfNoteError error) {
        throw InstalledUpdateLoadError(error.Message());
    } catch (DominoApiTools::DominoApiError error) {
        throw InstalledUpdateLoadError(error.Message());
    } catch (NsfNote::NsfNoteInvalidItemType error) {
        // An installed_date of another type than time is a note that cannot be read, like any other.
        throw InstalledUpdateLoadError(error.Message());
    } catch (NsfNote::NsfNoteItemNotPresent error) {
        throw InstalledUpdateLoadError(error.Message());
    }
}

std::wstring InstalledUpdates::Print(unsigned int indent) const {
    const std::wstring lineStart = L"\n" + std::wstring(indent, L'\t');
    std::wstring text = L"INSTALLED UPDATES:";
    for (const UpdateItem &item : items_) {
        text += lineStart + item.ToString(indent);
    }
    return text;
}
