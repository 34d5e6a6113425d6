/* ProfileCalls.cpp - profile notes: opened by profile name (ASCII case ignored) and user bytes, created in
 * memory when missing and stored under their key by NSFProfileUpdate or NSFNoteUpdate, never through a hook.
 *
 * Failures: the open's storage statuses; names over 255 bytes give ERR_SI_TOO_LONG. */
#include "domino/nsf.h"

#include "Database.h"
#include "Runtime.h"
#include "Text.h"

using namespace standin;

DOMINO_API STATUS NSFProfileOpen(DBHANDLE db, const char *profile, WORD profileLen, const char *user, WORD userLen,
                                 BOOL, NOTEHANDLE *note) {
    Call call("NSFProfileOpen");
    if (note)
        *note = NULLHANDLE;
    std::string_view name = NameArg(profile, profileLen);
    std::string_view userKey = user ? std::string_view(user, userLen) : std::string_view();
    DatabaseAccess access = AccessDatabase(call, db, name);
    if (access.status)
        return access.status;
    if (note == nullptr || name.empty())
        return call.Result(ERR_SI_ARGUMENT);
    if (name.size() > 255 || userKey.size() > 255)
        return call.Result(ERR_SI_TOO_LONG);
    return call.Result(Guarded([&]() -> STATUS {
        std::shared_ptr<Note> opened;
        {
            // Finding the note and reading it are one read of the file.
            ReadTransaction transaction(*access.connection);
            if (auto id = access.connection->ProfileNoteId(name, userKey))
                opened = access.connection->LoadNote(*id);
        }
        if (!opened) {
            opened = std::make_shared<Note>();
            StampNewNote(*opened);
        }
        opened->noteClass = NOTE_CLASS_DOCUMENT;
        opened->profile = ProfileKey{AsciiLower(name), std::string(userKey)};
        opened->connection = access.connection;
        opened->dbHandle = db;
        return AddNote(std::move(opened), note);
    }));
}

DOMINO_API STATUS NSFProfileUpdate(NOTEHANDLE handle, const char *profile, WORD profileLen, const char *user,
                                   WORD userLen) {
    Call call("NSFProfileUpdate");
    std::string_view name = NameArg(profile, profileLen);
    std::string_view userKey = user ? std::string_view(user, userLen) : std::string_view();
    NoteAccess access = AccessNote(call, handle, name);
    if (access.status)
        return access.status;
    if (name.empty())
        return call.Result(ERR_SI_ARGUMENT);
    if (name.size() > 255 || userKey.size() > 255)
        return call.Result(ERR_SI_TOO_LONG);
    return call.Result(Guarded([&] {
        std::lock_guard lock(access.note->mutex);
        access.note->profile = ProfileKey{AsciiLower(name), std::string(userKey)};
        access.note->noteClass = NOTE_CLASS_DOCUMENT;
        StoreNoteNow(*access.note);
        return static_cast<STATUS>(NOERROR);
    }));
}
