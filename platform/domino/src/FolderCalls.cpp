/* FolderCalls.cpp - ID tables, folders and the design-note look-up by name.
 *
 * A folder is a design note of class view whose $Flags holds "F"; its documents are rows of folder_docs,
 * added in one transaction. Failures: ERR_FOLDER_EXISTS, ERR_SI_NOT_FOLDER, ERR_SI_NOTE_NOT_FOUND, storage. */
#include <mutex>
#include <set>

#include "domino/nsf.h"

#include "Database.h"
#include "Runtime.h"
#include "Text.h"
#include "TimeCodec.h"

namespace standin {
namespace {

// Keeps sets of note ids in memory behind handles and uses them to file notes into folders of a
// database. A caller creates a table, inserts ids, passes the table with a folder id to
// FolderDocAdd, and destroys it afterwards. The handle table shares ownership of each id table,
// and the table's own mutex guards its ids against calls on other threads. Folder creation and the
// look-up by name both search with a lower-cased key, so a name is found whatever its ASCII case.
class IdTable : public HandleObject {
public:
    std::mutex mutex;
    std::set<NOTEID> ids;
};

// The returned shared pointer keeps the table alive for the caller even if another thread destroys
// the handle meanwhile.
std::shared_ptr<IdTable> FindTable(DHANDLE handle) {
    return HandleTable::Instance().Get<IdTable>(handle, HandleKind::IdTable);
}

} // namespace
} // namespace standin

using namespace standin;

DOMINO_API STATUS IDCreateTable(DWORD, DHANDLE *table) {
    Call call("IDCreateTable");
    // Cleared before the first check that can fail, so a failed call leaves NULLHANDLE and no
    // stale handle.
    if (table)
        *table = NULLHANDLE;
    if (STATUS status = call.Enter())
        return status;
    if (table == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    DHANDLE h = HandleTable::Instance().Add(HandleKind::IdTable, std::make_shared<IdTable>());
    if (h == NULLHANDLE)
        return call.Result(ERR_SI_NO_MEMORY);
    *table = h;
    return NOERROR;
}

DOMINO_API STATUS IDInsert(DHANDLE handle, NOTEID id, BOOL *inserted) {
    Call call("IDInsert");
    if (inserted)
        *inserted = FALSE;
    if (STATUS status = call.Enter())
        return status;
    auto table = FindTable(handle);
    if (!table)
        return call.Result(ERR_SI_INVALID_HANDLE);
    std::lock_guard lock(table->mutex);
    // A duplicate is no error: inserting 7 twice gives NOERROR both times, with TRUE first and
    // FALSE second, and the set still holds one entry.
    bool added = table->ids.insert(id).second;
    if (inserted)
        *inserted = added ? TRUE : FALSE;
    return NOERROR;
}

DOMINO_API STATUS IDDestroyTable(DHANDLE handle) {
    Call call("IDDestroyTable");
    if (STATUS status = call.Enter()) {
        // An injected failure still hands the handle to FreeRefused; any other refusal by Enter
        // leaves the handle alone.
        if (call.WasInjected())
            HandleTable::Instance().FreeRefused(handle);
        return status;
    }
    if (!HandleTable::Instance().Remove(handle, HandleKind::IdTable))
        return call.Result(ERR_SI_INVALID_HANDLE);
    return NOERROR;
}

DOMINO_API DWORD IDEntries(DHANDLE handle) {
    Call call("IDEntries");
    // The return value is a count, so an injected status comes back in its place, while other
    // failures answer 0, the same as an empty table.
    if (STATUS status = call.Enter())
        return call.WasInjected() ? status : 0;
    auto table = FindTable(handle);
    if (!table)
        return call.Result(ERR_SI_INVALID_HANDLE), 0;
    std::lock_guard lock(table->mutex);
    return static_cast<DWORD>(table->ids.size());
}

DOMINO_API STATUS FolderCreate(DBHANDLE data, DBHANDLE folderDb, NOTEID, DBHANDLE, const char *name, WORD nameLen,
                               DWORD, DWORD, NOTEID *folderId) {
    Call call("FolderCreate");
    std::string_view folderName = NameArg(name, nameLen);
    // The folder goes into folderDb when one is given, otherwise into the data database.
    DatabaseAccess access = AccessDatabase(call, folderDb != NULLHANDLE ? folderDb : data, folderName);
    if (access.status)
        return access.status;
    if (folderName.empty())
        return call.Result(ERR_SI_ARGUMENT);
    if (folderName.size() > 255)
        return call.Result(ERR_SI_TOO_LONG);
    return call.Result(Guarded([&]() -> STATUS {
        Connection &connection = *access.connection;
        // Asked for each message a hook files, the folder is there nearly always: that answer needs no write lock
        // of the file, which the router's store waits for. The write transaction asks again.
        const std::string key = AsciiLower(folderName);
        if (connection.FindDesignNote(key, NOTE_CLASS_VIEW, false))
            return ERR_FOLDER_EXISTS;
        WriteTransaction transaction(connection);
        // Another writer may have created the folder between the first look-up and the start of
        // this transaction. The search is not limited to folders, so a view of the same name also
        // counts as existing.
        if (connection.FindDesignNote(key, NOTE_CLASS_VIEW, false))
            return ERR_FOLDER_EXISTS;
        Note folder;
        folder.noteClass = NOTE_CLASS_VIEW;
        UNID unid = NewUnid();
        folder.oid.File = unid.File;
        folder.oid.Note = unid.Note;
        folder.oid.Sequence = 1;
        // One clock reading serves the sequence, creation and modification times, so the three
        // agree.
        folder.oid.SequenceTime = Now();
        folder.created = folder.modified = folder.oid.SequenceTime;
        folder.Append("$TITLE", TYPE_TEXT, ITEM_SUMMARY, std::string(folderName));
        folder.Append("$Flags", TYPE_TEXT, ITEM_SUMMARY, "F");
        connection.StoreNote(folder);
        transaction.Commit();
        if (folderId)
            *folderId = folder.id;
        return NOERROR;
    }));
}

DOMINO_API STATUS NIFFindDesignNoteExt(DBHANDLE db, const char *name, WORD noteClass, const char *pattern, NOTEID *id,
                                       DWORD) {
    Call call("NIFFindDesignNoteExt");
    std::string_view designName = CText(name, 256);
    DatabaseAccess access = AccessDatabase(call, db, designName);
    if (access.status)
        return access.status;
    if (id == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    // Only a pattern equal to DFLAGPAT_FOLDER narrows the search to folders; any other pattern has
    // no effect.
    bool folderOnly = CText(pattern, 64) == DFLAGPAT_FOLDER;
    return call.Result(Guarded([&]() -> STATUS {
        auto found = access.connection->FindDesignNote(AsciiLower(designName), noteClass, folderOnly);
        if (!found)
            return ERR_SI_NOTE_NOT_FOUND;
        *id = *found;
        return NOERROR;
    }));
}

DOMINO_API STATUS FolderDocAdd(DBHANDLE data, DBHANDLE folderDb, NOTEID folderId, DHANDLE tableHandle, DWORD) {
    Call call("FolderDocAdd");
    if (STATUS status = call.Ready())
        return status;
    auto handle = FindDatabase(folderDb != NULLHANDLE ? folderDb : data);
    auto table = FindTable(tableHandle);
    if (!handle || !table)
        return call.Result(ERR_SI_INVALID_HANDLE);
    // Injection is asked separately from Ready because the database path is known only once the
    // handle has been resolved.
    if (STATUS status = call.Injected({}, handle->connection->Path()))
        return status;
    std::set<NOTEID> ids;
    {
        std::lock_guard lock(table->mutex);
        // Copying the ids releases the table before the database work, so inserts on other threads
        // need not wait for it; ids inserted after this point are not filed.
        ids = table->ids;
    }
    return call.Result(Guarded([&]() -> STATUS {
        Connection &connection = *handle->connection;
        WriteTransaction transaction(connection);
        if (connection.DesignKind(folderId) != "folder")
            return ERR_SI_NOT_FOLDER;
        for (NOTEID id : ids) {
            // One missing note fails the whole call: with ids 5 and 9 and no note 9, the return
            // comes before Commit, so the row for 5 is not committed either.
            if (!connection.Exists(id))
                return ERR_SI_NOTE_NOT_FOUND;
            connection.AddFolderDoc(folderId, id);
        }
        transaction.Commit();
        return NOERROR;
    }));
}
