// NAB::NabImport - the user import: creates or updates one user profile document in the configuration database for
// each mail file found in the Domino directory.
//
// The job works in steps so that its caller can check between them whether it must stop: Run on an empty work list
// is a read step (default recipient profile, address books, every Person and Database document into the list); Run
// on a non-empty list is a batch step that takes at most the batch size of entries off its front, opens each one's
// mail file, looks its user profile document up by the mail file's replica id and updates it or creates it. A failed
// entry is counted and kept as a message of the step, and the step goes on. Callers run it only on the main server.
//
// Each layer of the import turns the failures below it into its own class: an item write (NabImportAddItemError),
// the update of an existing document (NabImportUpdateError), the creation of a new one (NabImportCreateError) and
// the update-or-create step for one directory entry (NabImportUpdateOrCreateError). Errors that end a read step become
// one message; any other error leaves Run unchanged, and the entry at hand stays first in the list.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "domino/types.h"

#include "common/DefaultRecipientProfile.h"
#include "common/ErrorBase.h"

#include "import/AddressBooks.h"
#include "import/DirectoryEntry.h"
#include "import/ImportResult.h"

class NsfNote;

namespace NAB {

class NabImport {
public:
    RV_ERROR_CLASS(NabImportAddItemError);
    RV_ERROR_CLASS(NabImportUpdateError);
    RV_ERROR_CLASS(NabImportCreateError);
    RV_ERROR_CLASS(NabImportUpdateOrCreateError);

    NabImport(std::int32_t batchSize, std::wstring serverName, bool useNamesOnly, bool verbose);
    NabImport(const NabImport &) = delete;
    NabImport &operator=(const NabImport &) = delete;

    // One step; true when the step recorded no message in the list it fills.
    bool Run();
    // True when the work list is empty, so the next Run reads the directory again.
    bool IsDone() const { return entries_.empty(); }
    // Address books, entry messages and the current step's counters, for the task's log.
    std::wstring GetReport(std::int32_t indent) const;

    const ImportResult &GetResult() const { return result_; }
    const std::vector<std::wstring> &GetEntryMessages() const { return entryMessages_; }
    const std::deque<DirectoryEntry> &GetEntries() const { return entries_; }
    const AddressBooks &GetAddressBooks() const { return addressBooks_; }

    // The eight identity items of a user profile document, from the entry onto a note the caller stores.
    void AddItems(const DirectoryEntry &entry, NsfNote &note);

private:
    void Read();
    void ProcessEntries();
    void UpdateOrCreate(DirectoryEntry &entry);
    void Update(const DirectoryEntry &entry, const NOTEID &noteId);
    void Create(const DirectoryEntry &entry);

    bool verbose_;
    std::deque<DirectoryEntry> entries_;
    std::wstring serverName_;
    std::int32_t batchSize_;
    ImportResult result_;
    std::vector<std::wstring> entryMessages_;
    DefaultRecipientProfile defaultRecipientProfile_;
    bool useNamesOnly_;
    AddressBooks addressBooks_;
};

} // namespace NAB
