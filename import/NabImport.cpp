// NAB::NabImport - the read step, the batch step and the writers of user profile documents.
#include "import/NabImport.h"

#include "domino/api.h"

#include "common/ConfigurationDatabase.h"
#include "common/ConfigurationDocumentItems.h"
#include "common/DominoApiTools.h"
#include "common/GetUserByReplicaId.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/TextHelpers.h"

#include "import/ReadDirectory.h"
#include "import/ReportLine.h"

namespace NAB {

namespace {

// The value reaches BuildFormula, which uses it as an index into DirectoryFormNames: 0 selects the
// Person documents, 1 the Database documents.
constexpr std::int32_t kPersonEntries = 0;
constexpr std::int32_t kDatabaseEntries = 1;
// Verbose descriptions are rendered during the batch, before GetReport is called with its own
// indent, so their depth is fixed here.
constexpr std::int32_t kEntryDescriptionIndent = 2;

} // namespace

NabImport::NabImport(std::int32_t batchSize, std::wstring serverName, bool useNamesOnly, bool verbose)
    : verbose_(verbose), serverName_(std::move(serverName)), batchSize_(batchSize), useNamesOnly_(useNamesOnly) {}

// The work list alone picks the step. With a batch size of 100, a read step that collects 250
// entries imports none of them; the next three calls take 100, 100 and 50, and the call after that
// reads the directory again.
bool NabImport::Run() {
    entryMessages_.clear();
    result_.Clear();
    if (!entries_.empty()) {
        ProcessEntries();
        // Judged by the result's messages only: in verbose mode entryMessages_ also holds
        // descriptions of entries that went well.
        return result_.messages.empty();
    }
    Read();
    return entryMessages_.empty();
}

// One try block spans all books, so an error in the second book ends the reading, but the entries
// already collected from the first stay listed and the next Run imports them.
void NabImport::Read() {
    try {
        // Loaded while the list is still empty: if this throws, no entry is collected and no batch
        // can reach Create without the defaults it copies.
        defaultRecipientProfile_.Load();
        addressBooks_.Clear();
        addressBooks_.Load(serverName_, useNamesOnly_);
        for (const AddressBook &book : addressBooks_.GetBooks()) {
            ReadDirectory::Read(entries_, book, kPersonEntries, entryMessages_);
            ReadDirectory::Read(entries_, book, kDatabaseEntries, entryMessages_);
        }
    } catch (DefaultRecipientProfile::DefaultRecipientProfileError error) {
        // GetReport prints entryMessages_ as they are, so the text is escaped here; for result_,
        // AddMessage does that itself.
        entryMessages_.push_back(
            EscapeControlCharacters(L"Could not load Default Recipient Profile: " + error.Message()));
    } catch (AddressBooks::AddressBooksError error) {
        entryMessages_.push_back(EscapeControlCharacters(L"AddressBooksError: " + error.Message()));
    } catch (ReadDirectory::ReadDirectoryError error) {
        entryMessages_.push_back(EscapeControlCharacters(L"ReadDirectoryError: " + error.Message()));
    }
}

void NabImport::ProcessEntries() {
    result_.Clear();
    // The batch size must be at least 1 for the list to shrink; a list shorter than the batch
    // simply ends the loop early.
    for (std::int32_t taken = 0; taken < batchSize_ && !entries_.empty(); ++taken) {
        // The reference is valid until pop_front, which therefore comes last: the catch blocks
        // still need the entry for its identification.
        DirectoryEntry &entry = entries_.front();
        try {
            // Must precede the lookup, which searches by the replica id of the mail file opened
            // here.
            entry.Open();
            UpdateOrCreate(entry);
        } catch (DirectoryEntry::DirectoryEntryError error) {
            ++result_.failed;
            result_.AddMessage(error.Message() + entry.Identification());
        } catch (NabImportUpdateOrCreateError error) {
            ++result_.failed;
            result_.AddMessage(error.Message() + entry.Identification());
        }
        // A failed entry is not kept for another try: it leaves the list like an imported one.
        ++result_.processed;
        entries_.pop_front();
    }
}

void NabImport::UpdateOrCreate(DirectoryEntry &entry) {
    try {
        GetUserByReplicaId lookup(entry.GetReplicaIdUtf8());
        const NOTEID noteId = lookup.Find();
        // Placed after the lookup, so an entry whose lookup throws leaves only its failure message
        // and no description.
        if (verbose_)
            entryMessages_.push_back(entry.ToString(kEntryDescriptionIndent));
        // Note id 0 is the lookup's answer for a user without a document yet.
        if (noteId == 0) {
            Create(entry);
        } else {
            Update(entry, noteId);
        }
    } catch (GetUserByReplicaId::GetUserByReplicaIdError error) {
        throw NabImportUpdateOrCreateError(L"Get User By replicaId failed: " + error.Message());
    } catch (NabImportCreateError error) {
        throw NabImportUpdateOrCreateError(L"Create error: " + error.Message());
    } catch (NabImportUpdateError error) {
        // Each layer puts its prefix in front: an item that cannot be written here ends up as
        // "Update error: Could not add item to note: " and the reason.
        throw NabImportUpdateOrCreateError(L"Update error: " + error.Message());
    }
}

void NabImport::Update(const DirectoryEntry &entry, const NOTEID &noteId) {
    try {
        NsfDbConnection database(kConfigurationDatabase);
        NoteHandle note(database, noteId);
        NsfNote items(note);
        // FilterSetting is not written: a user's filter setting survives every import.
        AddItems(entry, items);
        note.Update();
        // Counted only once the document is stored, so the report never claims a write that did not happen.
        ++result_.updated;
        // If closing throws, the document is already stored and counted, so the entry appears
        // under both updated and failed.
        note.Close();
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw NabImportUpdateError(L"DBConnection error: " + error.Message());
    } catch (NoteHandle::NoteHandleError error) {
        throw NabImportUpdateError(L"NoteHandle error: " + error.Message());
    } catch (NabImportAddItemError error) {
        throw NabImportUpdateError(error.Message());
    }
}

void NabImport::Create(const DirectoryEntry &entry) {
    try {
        NsfDbConnection database(kConfigurationDatabase);
        NOTEHANDLE handle = NULLHANDLE;
        const STATUS status = NSFNoteCreate(database.GetHandle(), &handle);
        if (status != NOERROR)
            throw DominoApiTools::DominoApiError(L"Could not create note: " + DominoApiTools::GetStatusText(status));
        NoteHandle note(handle);
        NsfNote items(note);
        // The defaults go on first, so for an item that both steps write, the entry's own value is
        // the last one set. Update has no such step, which keeps an existing user's settings.
        defaultRecipientProfile_.CopyTo(items);
        AddItems(entry, items);
        note.Update();
        ++result_.created;
        note.Close();
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw NabImportCreateError(L"DBConnection error: " + error.Message());
    } catch (DominoApiTools::DominoApiError error) {
        throw NabImportCreateError(error.Message());
    } catch (NoteHandle::NoteHandleError error) {
        throw NabImportCreateError(L"NoteHandle error: " + error.Message());
    } catch (DefaultRecipientProfile::DefaultRecipientProfileError error) {
        throw NabImportCreateError(L"Could not copy settings from Default Recipient Profile: " + error.Message());
    } catch (NabImportAddItemError error) {
        throw NabImportCreateError(error.Message());
    }
}

// Changes only the open note. When an item fails halfway, the exception skips the caller's Update
// call, so the partly filled note is not stored.
void NabImport::AddItems(const DirectoryEntry &entry, NsfNote &note) {
    try {
        note.SetTextItemUtf8(UserProfileItem::FullName, entry.GetFullName());
        // UserProfileSynchronisation selects its documents by this form.
        note.SetTextItem(kFormItem, UserProfileItem::Form);
        note.SetTextItemUtf8(UserProfileItem::Type, entry.GetType());
        // The synchronisation takes this item as the key of the user's profile note and leaves a
        // document alone when it is empty.
        note.SetTextItemUtf8(UserProfileItem::ReplicaId, entry.GetReplicaId());
        note.SetTextItemUtf8(UserProfileItem::Name, entry.GetName());
        note.SetTextItemUtf8(UserProfileItem::Server, entry.GetMailServer());
        note.SetTextItemUtf8(UserProfileItem::FilePath, entry.GetFilePath());
        note.SetTextItemUtf8(UserProfileItem::Subject, entry.GetName());
    } catch (NsfNote::DominoApiError error) {
        throw NabImportAddItemError(L"Could not add item to note: " + error.Message());
    }
}

// The address books are reloaded only by a read step, so the report of a batch step still shows
// those of the last read.
std::wstring NabImport::GetReport(std::int32_t indent) const {
    const std::wstring line = ReportLine(indent);
    std::wstring report = line + addressBooks_.GetReport(indent);
    for (const std::wstring &message : entryMessages_)
        report += line + message;
    return report + result_.GetReport(indent);
}

} // namespace NAB
