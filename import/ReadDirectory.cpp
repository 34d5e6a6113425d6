// ReadDirectory - one formula search over an address book, one entry or message per document.
#include "import/ReadDirectory.h"

#include <cstdio>
#include <exception>

#include "domino/api.h"

#include "common/DocumentSearch.h"
#include "common/JobTable.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/TextEncoding.h"

#include "import/AddressBook.h"

namespace {

// The message for a document that failed with an error of none of the three expected kinds.
std::wstring SkippedDocument(NOTEID noteId, const std::wstring &reason) {
    char id[16] = {};
    std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(noteId));
    return L"Could not read directory document " + NarrowToWide(std::string(id)) + L": " + reason;
}

} // namespace

std::string ReadDirectory::BuildFormula(std::int32_t entryType) {
    if (entryType < 0 || static_cast<std::size_t>(entryType) >= DirectoryFormNames.size())
        throw ReadDirectoryError(L"Unknown directory entry type");
    return "SELECT Type=\"" + DirectoryFormNames[static_cast<std::size_t>(entryType)] + "\"";
}

void ReadDirectory::Read(std::deque<DirectoryEntry> &entries, const AddressBook &book, std::int32_t entryType,
                         std::vector<std::wstring> &messages) {
    try {
        NsfDbConnection connection(book.GetCompletePathUtf8().c_str());
        SearchContext context{entries, connection, messages};
        const auto failure =
            SearchDocuments(connection.GetHandle(), BuildFormula(entryType), &ReadDirectory::CollectEntry, &context);
        if (failure)
            throw ReadDirectoryError(
                failure->Message(L"Could not compile searchFormula: ", L"Could not complete search"));
        connection.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw ReadDirectoryError(L"Could not read directory: " + error.Message());
    }
}

STATUS ReadDirectory::CollectEntry(void *context, SEARCH_MATCH *match, ITEM_TABLE * /*summary*/) {
    if (context == nullptr || match == nullptr)
        return NOERROR;
    SearchContext &search = *static_cast<SearchContext *>(context);
    const SEARCH_MATCH found = *match;
    const NOTEID noteId = found.ID.NoteID;
    // Nothing may cross the platform's search: every failure of this document becomes a message.
    try {
        try {
            NoteHandle note(search.connection, noteId);
            NsfNote item(note);
            search.entries.push_back(DirectoryEntry(item));
            note.Close();
        } catch (DirectoryEntry::DirectoryEntryError error) {
            search.messages.push_back(L"DirectoryEntryError: " + error.Message());
        } catch (NoteHandle::NoteHandleError error) {
            search.messages.push_back(L"Notehandle Error: " + error.Message());
        } catch (NsfNote::NsfNoteError error) {
            search.messages.push_back(L"NsfNote error: " + error.Message());
        } catch (const ErrorBase &error) {
            search.messages.push_back(SkippedDocument(noteId, error.Message()));
        } catch (const std::exception &error) {
            search.messages.push_back(SkippedDocument(noteId, NarrowToWide(std::string(error.what()))));
        }
    } catch (...) {
        // Not even the message could be kept (memory exhausted); the document is skipped all the same.
    }
    return NOERROR;
}
