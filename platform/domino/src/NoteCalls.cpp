/* NoteCalls.cpp - the note calls: create, open, update (with the note-update hooks), close, delete, copy,
 * note information, signing and file attachment.
 *
 * An update first runs the hooks without holding the note's lock (a hook reads the note through the API),
 * then writes the note whole in one transaction. A failed write leaves the note in memory as it was. */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "domino/nsf.h"
#include "domino/standin.h"

#include "BusyWait.h"
#include "Database.h"
#include "HookRegistry.h"
#include "Memory.h"
#include "Runtime.h"
#include "Sha256.h"
#include "Text.h"
#include "TimeCodec.h"

namespace standin {

// Each call creates a Call object, turns its handle into a note or a database, checks its
// arguments and then does the work. Access helpers return a status together with the object, and
// the object may be used only when that status is zero. Changes to a note stay in memory until
// NSFNoteUpdate passes it to StoreNoteNow, while the delete calls write to the database at once.
// The note's own mutex guards its fields and items, and the store gate is kept per thread.
std::shared_ptr<Note> FindNote(NOTEHANDLE handle) {
    return HandleTable::Instance().Get<Note>(handle, HandleKind::Note);
}

// The returned shared pointer keeps the note alive while the caller works, even if another thread
// closes the handle meanwhile. The note can be set although the status is an error, so callers
// test the status.
NoteAccess AccessNote(Call &call, NOTEHANDLE handle, std::string_view first) {
    NoteAccess access;
    if ((access.status = call.Ready()))
        return access;
    access.note = FindNote(handle);
    if (!access.note) {
        access.status = call.Result(ERR_SI_INVALID_HANDLE);
        return access;
    }
    // The injection check takes the database path as well, which is why the handle has to be
    // resolved first.
    access.status = call.Injected(first, access.note->connection->Path());
    return access;
}

void StampNewNote(Note &note) {
    UNID unid = NewUnid();
    note.oid.File = unid.File;
    note.oid.Note = unid.Note;
    note.oid.SequenceTime = Now();
    // Creation time and sequence time start out equal. StoreNoteNow sets both again at the first
    // store of an ordinary note.
    note.created = note.oid.SequenceTime;
}

// Writes out only on success. The calls that use it have already set the caller's handle to
// NULLHANDLE, so a failure leaves that value there.
STATUS AddNote(std::shared_ptr<Note> note, NOTEHANDLE *out) {
    NOTEHANDLE handle = HandleTable::Instance().Add(HandleKind::Note, std::move(note));
    if (handle == NULLHANDLE)
        return ERR_SI_NO_MEMORY;
    *out = handle;
    return NOERROR;
}

namespace {

// The thread's store gate (NSTANDIN_SetStoreGate): the file it guards, and what a store into that file calls first.
struct StoreGate {
    // Compared as an exact string with the connection's path.
    std::string path;
    NSTANDIN_STOREGATE gate = nullptr;
    void *context = nullptr;
};
thread_local StoreGate storeGate;

} // namespace

// Reports failure by throwing, so it has to run where exceptions are caught, as inside Guarded in
// NSFNoteUpdate, and with the note's mutex held.
void StoreNoteNow(Note &note) {
    Connection &connection = *note.connection;
    // The gate runs before the transaction begins and before the note is touched, so a refusal
    // leaves nothing to undo.
    if (storeGate.gate != nullptr && connection.Path() == storeGate.path)
        if (const STATUS refused = storeGate.gate(storeGate.context); refused != NOERROR)
            throw DbError{refused};
    NOTEID oldId = note.id;
    ORIGINATORID oldOid = note.oid;
    TIMEDATE oldModified = note.modified;
    try {
        WriteTransaction transaction(connection);
        TIMEDATE now = Now();
        note.modified = now;
        // A note from NSFNoteCreate starts at sequence 0, so its first store writes 1. The new
        // number and times must be in the note before StoreNote is called.
        ++note.oid.Sequence;
        note.oid.SequenceTime = now;
        // An id of 0 marks a note not stored yet, whose creation time becomes the time of this
        // store. Profile notes are left out of this rule.
        if (note.id == 0 && !note.profile)
            note.created = now;
        connection.StoreNote(note);
        transaction.Commit();
    } catch (...) {
        // Without this, a retry after a failed write would raise the sequence number a second
        // time.
        note.id = oldId;
        note.oid = oldOid;
        note.modified = oldModified;
        throw;
    }
}

namespace {

// Covers the name, type and value of the items in note order, but not their flags.
std::string SignatureDigest(const Note &note) {
    Sha256 sha;
    for (const NoteItem &item : note.items) {
        // An earlier signature is left out, so signing an unchanged note again gives the same
        // digest.
        if (AsciiEqualNoCase(item.name, "$Signature"))
            continue;
        std::string header;
        // The lengths mark where name and value end. Name "ab" with value "c" and name "a" with
        // value "bc" join to the same bytes, but their headers hold 2 and 1 against 1 and 2.
        PutWord(header, static_cast<WORD>(item.name.size()));
        PutWord(header, item.type);
        PutDword(header, static_cast<DWORD>(item.value.size()));
        sha.Update(header);
        sha.Update(item.name);
        sha.Update(item.value);
    }
    auto digest = sha.Finish();
    return std::string(reinterpret_cast<const char *>(digest.data()), digest.size());
}

} // namespace

} // namespace standin

using namespace standin;

// The new note exists only in memory and keeps id 0 until it is updated.
DOMINO_API STATUS NSFNoteCreate(DBHANDLE db, NOTEHANDLE *note) {
    Call call("NSFNoteCreate");
    if (note)
        *note = NULLHANDLE;
    DatabaseAccess access = AccessDatabase(call, db);
    if (access.status)
        return access.status;
    if (note == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    auto created = std::make_shared<Note>();
    created->connection = access.connection;
    created->dbHandle = db;
    StampNewNote(*created);
    return call.Result(AddNote(std::move(created), note));
}

DOMINO_API STATUS NSFNoteOpen(DBHANDLE db, NOTEID id, WORD, NOTEHANDLE *note) {
    Call call("NSFNoteOpen");
    if (note)
        *note = NULLHANDLE;
    DatabaseAccess access = AccessDatabase(call, db);
    if (access.status)
        return access.status;
    if (note == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    return call.Result(Guarded([&]() -> STATUS {
        NOTEID target = id;
        // When all bits of NOTE_ID_SPECIAL are set, the low 16 bits are a note class and the first
        // note of that class is opened. Any other id is used as it stands.
        if ((id & NOTE_ID_SPECIAL) == NOTE_ID_SPECIAL) {
            auto first = access.connection->FirstOfClass(static_cast<WORD>(id & 0xFFFF));
            if (!first)
                return ERR_SI_NOTE_NOT_FOUND;
            target = *first;
        }
        if (target == 0)
            return ERR_SI_NOTE_NOT_FOUND;
        auto loaded = access.connection->LoadNote(target);
        if (!loaded)
            return ERR_SI_NOTE_NOT_FOUND;
        // AccessNote reads the path through the connection, so this must be set before AddNote
        // makes the handle known.
        loaded->connection = access.connection;
        loaded->dbHandle = db;
        return AddNote(std::move(loaded), note);
    }));
}

DOMINO_API STATUS NSFNoteUpdate(NOTEHANDLE handle, WORD flags) {
    Call call("NSFNoteUpdate");
    NoteAccess access = AccessNote(call, handle);
    if (access.status)
        return access.status;
    // The values the hooks need are copied under the lock, which is then released. The mutex is
    // not recursive, so a hook calling back into the API for this note would otherwise deadlock.
    NOTEID id;
    DBHANDLE db;
    bool profile;
    {
        std::lock_guard lock(access.note->mutex);
        id = access.note->id;
        db = access.note->dbHandle;
        profile = access.note->profile.has_value();
    }
    // Profile notes are stored without asking the hooks. For others the first refusal status ends
    // the update before anything is written.
    if (!profile) {
        if (STATUS refused = CallNoteUpdateHooks(db, id, handle, flags))
            return call.Result(refused);
    }
    return call.Result(Guarded([&] {
        // The lock is taken afresh, so the store writes the note as it stands now, with whatever
        // the hooks changed in it.
        std::lock_guard lock(access.note->mutex);
        StoreNoteNow(*access.note);
        return static_cast<STATUS>(NOERROR);
    }));
}

// Each thread has one gate, and setting another replaces it. A null gate clears it whatever db is.
DOMINO_API STATUS NSTANDIN_SetStoreGate(DBHANDLE db, NSTANDIN_STOREGATE gate, void *context) {
    if (gate == nullptr) {
        storeGate = {};
        return NOERROR;
    }
    auto database = FindDatabase(db);
    if (!database)
        return ERR_SI_INVALID_HANDLE;
    // The path is kept rather than the handle, so the gate applies to stores through any
    // connection with that path on this thread, even after db is closed.
    storeGate = {database->connection->Path(), gate, context};
    return NOERROR;
}

// A null database handle clears the setting by passing an empty path and a wait of zero.
DOMINO_API STATUS NSTANDIN_SetShortWait(DBHANDLE db, DWORD milliseconds) {
    if (db == NULLHANDLE) {
        BusyWait::SetShortWait({}, std::chrono::milliseconds(0));
        return NOERROR;
    }
    auto database = FindDatabase(db);
    if (!database)
        return ERR_SI_INVALID_HANDLE;
    BusyWait::SetShortWait(database->connection->Path(), std::chrono::milliseconds(milliseconds));
    return NOERROR;
}

DOMINO_API STATUS NSFNoteClose(NOTEHANDLE handle) {
    Call call("NSFNoteClose");
    NoteAccess access = AccessNote(call, handle);
    if (access.status) {
        // Only an injected failure takes this path. A bad handle simply returns its status.
        if (call.WasInjected())
            HandleTable::Instance().FreeRefused(handle);
        return access.status;
    }
    // Nothing is stored here, so changes since the last update are lost. The note itself is
    // destroyed once the last call still using it lets go.
    HandleTable::Instance().Remove(handle, HandleKind::Note);
    return NOERROR;
}

// Deletes all the notes in one transaction with a status for each id. If 11 is missing from ids
// 10, 11 and 12, the call still succeeds and only the second status is ERR_SI_NOTE_NOT_FOUND.
DOMINO_API STATUS NSTANDIN_DeleteNotes(DBHANDLE db, const NOTEID *ids, DWORD count, STATUS *statuses) {
    Call call("NSTANDIN_DeleteNotes");
    DatabaseAccess access = AccessDatabase(call, db);
    if (access.status)
        return access.status;
    // Null arrays are accepted when count is 0.
    if (count != 0 && (ids == nullptr || statuses == nullptr))
        return call.Result(ERR_SI_ARGUMENT);
    return call.Result(Guarded([&] {
        WriteTransaction transaction(*access.connection);
        for (DWORD i = 0; i < count; ++i) {
            statuses[i] = NOERROR;
            try {
                access.connection->DeleteNote(ids[i]);
            } catch (const DbError &error) {
                // Any other error leaves the loop before the commit. The statuses are meaningful
                // only when the call itself returns NOERROR, since entries filled before such an
                // error may read NOERROR.
                if (error.status != ERR_SI_NOTE_NOT_FOUND)
                    throw;
                statuses[i] = ERR_SI_NOTE_NOT_FOUND; // deleted nothing: the others still go
            }
        }
        transaction.Commit();
        return static_cast<STATUS>(NOERROR);
    }));
}

DOMINO_API STATUS NSFNoteDelete(DBHANDLE db, NOTEID id, WORD) {
    Call call("NSFNoteDelete");
    DatabaseAccess access = AccessDatabase(call, db);
    if (access.status)
        return access.status;
    return call.Result(Guarded([&] {
        WriteTransaction transaction(*access.connection);
        // Unlike in NSTANDIN_DeleteNotes, a missing note is not caught here and ends the work
        // before the commit.
        access.connection->DeleteNote(id);
        transaction.Commit();
        return static_cast<STATUS>(NOERROR);
    }));
}

DOMINO_API STATUS NSFNoteCopy(NOTEHANDLE handle, NOTEHANDLE *copy) {
    Call call("NSFNoteCopy");
    if (copy)
        *copy = NULLHANDLE;
    NoteAccess access = AccessNote(call, handle);
    if (access.status)
        return access.status;
    if (copy == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    std::shared_ptr<Note> clone;
    {
        // The lock is held only while cloning. The copy keeps the source's id and originator id,
        // and a caller can clear the id through NSFNoteSetInfo.
        std::lock_guard lock(access.note->mutex);
        clone = access.note->Clone();
    }
    return call.Result(AddNote(std::move(clone), copy));
}

DOMINO_API void NSFNoteGetInfo(NOTEHANDLE handle, WORD member, void *out) {
    Call call("NSFNoteGetInfo");
    if (call.Ready() || out == nullptr)
        return; // no output: not even the handle is checked
    NoteAccess access = AccessNote(call, handle);
    if (access.status)
        return;
    Note &note = *access.note;
    std::lock_guard lock(note.mutex);
    // The caller's buffer must hold the type of the chosen member. memcpy is used because out is
    // an untyped pointer that need not be aligned.
    switch (member) {
    case _NOTE_DB:
        std::memcpy(out, &note.dbHandle, sizeof(DBHANDLE));
        break;
    case _NOTE_ID:
        std::memcpy(out, &note.id, sizeof(NOTEID));
        break;
    case _NOTE_OID:
        std::memcpy(out, &note.oid, sizeof(ORIGINATORID));
        break;
    case _NOTE_CLASS:
        std::memcpy(out, &note.noteClass, sizeof(WORD));
        break;
    case _NOTE_MODIFIED:
        std::memcpy(out, &note.modified, sizeof(TIMEDATE));
        break;
    case _NOTE_FLAGS:
        std::memcpy(out, &note.flags, sizeof(WORD));
        break;
    default:
        // The function returns nothing, so an unknown member leaves out unchanged and the status
        // goes to call.Result alone.
        call.Result(ERR_SI_ARGUMENT);
        break;
    }
}

DOMINO_API void NSFNoteSetInfo(NOTEHANDLE handle, WORD member, const void *value) {
    Call call("NSFNoteSetInfo");
    NoteAccess access = AccessNote(call, handle);
    if (access.status)
        return;
    Note &note = *access.note;
    std::lock_guard lock(note.mutex);
    switch (member) {
    case _NOTE_ID: {
        NOTEID id = 0;
        // A null value counts as 0 and clears the id, after which the next store treats the note
        // as new. For the other members a null value changes nothing.
        if (value)
            std::memcpy(&id, value, sizeof id);
        if (id == 0)
            note.id = 0; // only "no id" can be set: ids come from the store
        break;
    }
    case _NOTE_OID:
        if (value)
            std::memcpy(&note.oid, value, sizeof(ORIGINATORID));
        break;
    case _NOTE_CLASS:
        if (value)
            std::memcpy(&note.noteClass, value, sizeof(WORD));
        break;
    case _NOTE_FLAGS:
        if (value)
            std::memcpy(&note.flags, value, sizeof(WORD));
        break;
    default:
        call.Result(ERR_SI_ARGUMENT);
        break;
    }
}

DOMINO_API STATUS NSFNoteSign(NOTEHANDLE handle) {
    Call call("NSFNoteSign");
    NoteAccess access = AccessNote(call, handle);
    if (access.status)
        return access.status;
    // The signer is the configured user name, else the local server name, else a fixed word, so it
    // is never empty at this point.
    std::string signer = IniValue("StandIn_UserName").value_or("");
    if (signer.empty())
        signer = LocalServerName();
    if (signer.empty())
        signer = "Anonymous";
    signer.resize(Utf8CutLength(signer, 255));
    std::lock_guard lock(access.note->mutex);
    std::string value;
    PutWord(value, static_cast<WORD>(signer.size()));
    value += signer;
    // The value is a length word, the signer and the 32-byte SHA-256 digest, so "Anonymous" gives
    // 2 + 9 + 32 = 43 bytes. The digest is taken under the same lock that stores it, so no item
    // can change in between.
    value += SignatureDigest(*access.note);
    access.note->SetItem("$Signature", TYPE_SIGNATURE, 0, value);
    return NOERROR;
}

DOMINO_API STATUS NSFNoteUnsign(NOTEHANDLE handle) {
    Call call("NSFNoteUnsign");
    NoteAccess access = AccessNote(call, handle);
    if (access.status)
        return access.status;
    std::lock_guard lock(access.note->mutex);
    // Removing a signature that is not there is no error. The stored note keeps its signature
    // until the next update.
    access.note->RemoveAll("$Signature");
    return NOERROR;
}

DOMINO_API STATUS NSFNoteAttachFile(NOTEHANDLE handle, const char *item, WORD itemLen, const char *path,
                                    const char *name, WORD encoding) {
    Call call("NSFNoteAttachFile");
    std::string_view itemName = NameArg(item, itemLen);
    NoteAccess access = AccessNote(call, handle, itemName);
    if (access.status)
        return access.status;
    if (itemName.empty() || path == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    if (itemName.size() > 255)
        return call.Result(ERR_SI_TOO_LONG);
    std::string file(CText(path, kPathArgumentLimit));
    for (char &c : file)
        if (c == '\\')
            c = '/';
    // Without a name the last path component is used, so "dir\a.txt" is attached as "a.txt". This
    // relies on the backslashes having been replaced above.
    std::string attachName(CText(name, 255));
    if (attachName.empty())
        attachName = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return call.Result(ERR_SI_FILE_NOT_FOUND);
    // Whole blocks straight into a value sized once from the file, so that neither the bytes nor fresh pages are
    // touched twice; a file that grows while it is read is still read to its end.
    constexpr std::size_t kReadBlock = 64 * 1024;
    std::string data;
    std::error_code sizeUnknown;
    const std::uintmax_t expected = std::filesystem::file_size(file, sizeUnknown);
    // The extra block leaves room for the final read that meets the end. A 65536-byte file fills
    // the first block, and the loop still grows the buffer to 131072 before it reads nothing more.
    if (!sizeUnknown && expected <= 0xFFFFFFFFull)
        data.reserve(static_cast<std::size_t>(expected) + kReadBlock);
    std::size_t filled = 0;
    do {
        data.resize(filled + kReadBlock);
        in.read(data.data() + filled, static_cast<std::streamsize>(kReadBlock));
        filled += static_cast<std::size_t>(in.gcount());
    } while (in);
    data.resize(filled);
    // Reaching the end sets the fail and eof bits but not the bad bit, so only a real read error
    // is reported here.
    if (in.bad())
        return call.Result(ERR_SI_DB_IO);
    if (data.size() > 0xFFFFFFFFull)
        return call.Result(ERR_SI_TOO_LONG);
    // The file has been read by now, so a slow disk does not hold up other calls on this note.
    std::lock_guard lock(access.note->mutex);
    // The map is ordered by id, so its last key is the highest. Objects 1, 2 and 5 give 6, and a
    // note without objects starts at 1.
    DWORD objectId = access.note->objects.empty() ? 1 : access.note->objects.rbegin()->first + 1;
    std::string value;
    PutWord(value, 1);
    PutWord(value, encoding);
    // The size is written before data is moved into the object map, which would leave it
    // unspecified.
    PutDword(value, static_cast<DWORD>(data.size()));
    PutDword(value, objectId);
    PutWord(value, static_cast<WORD>(attachName.size()));
    value += attachName;
    access.note->objects.emplace(objectId, std::move(data));
    // The item holds only a description, 14 bytes plus the name, and its object id leads to the
    // bytes in objects.
    access.note->Append(itemName, TYPE_OBJECT, 0, std::move(value));
    return NOERROR;
}
