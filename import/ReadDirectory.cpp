// ReadDirectory - one formula search over an address book, one entry or message per document.
#include "import/ReadDirectory.h"

#include <exception>
#include <vector>

#include "domino/api.h"

#include "common/DocumentSearch.h"
#include "common/JobTable.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/TextEncoding.h"
#include "common/TextHelpers.h"

#include "import/AddressBook.h"

namespace {

// The message for a document that failed with an error of none of the three expected kinds.
std::wstring SkippedDocument(const std::wstring &reason) {
    return L"Could not read directory document: " + reason;
}

// The document's FullName for a refusal, read as far as it can be; false when it cannot be read as text.
bool ReadableFullName(NsfNote &note, std::wstring &fullName) {
    try {
        std::vector<std::wstring> names;
        note.GetTextList("FullName", names, true);
        for (const std::wstring &name : names)
            fullName += name;
        return true;
    } catch (...) {
        return false; // the refusal's own reason tells why
    }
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
    // Nothing may cross the platform's search: every failure of this document becomes a message, which names the
    // document by its note id and, as far as it can be read, its FullName.
    std::wstring fullName;
    bool fullNameKnown = false;
    const DirectoryEntry *appended = nullptr; // a deque keeps its elements in place as it grows
    const auto refuse = [&](const std::wstring &reason) {
        const std::wstring name = appended != nullptr
                                      ? appended->Identification()
                                      : DirectoryEntry::Identify(noteId, fullNameKnown ? &fullName : nullptr);
        search.messages.push_back(EscapeControlCharacters(reason + name));
    };
    try {
        try {
            NoteHandle note(search.connection, noteId);
            NsfNote item(note);
            try {
                search.entries.push_back(DirectoryEntry(item, noteId));
            } catch (...) {
                fullNameKnown = ReadableFullName(item, fullName);
                throw;
            }
            appended = &search.entries.back();
            note.Close();
        } catch (DirectoryEntry::DirectoryEntryError error) {
            refuse(L"DirectoryEntryError: " + error.Message());
        } catch (NoteHandle::NoteHandleError error) {
            refuse(L"Notehandle Error: " + error.Message());
        } catch (NsfNote::NsfNoteError error) {
            refuse(L"NsfNote error: " + error.Message());
        } catch (const ErrorBase &error) {
            refuse(SkippedDocument(error.Message()));
        } catch (const std::exception &error) {
            refuse(SkippedDocument(NarrowToWide(std::string(error.what()))));
        }
    } catch (...) {
        // Not even the message could be kept (memory exhausted); the document is skipped all the same.
    }
    return NOERROR;
}
