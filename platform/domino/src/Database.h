/* Database.h - the object behind a database handle, and the helpers the note, item and search calls share.
 *
 * A database handle holds a connection of the pool; notes opened through it hold the same connection, so closing
 * the handle gives the connection back only after the last such note is closed. A call on a handle enters through
 * AccessDatabase or AccessNote, which check initialisation, then the handle (ERR_SI_INVALID_HANDLE), then the
 * injections. */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "HandleTable.h"
#include "Storage.h"

namespace standin {

class Call;

class DatabaseHandle : public HandleObject {
public:
    explicit DatabaseHandle(std::shared_ptr<Connection> c) : connection(std::move(c)) {}
    std::shared_ptr<Connection> connection;
};

std::shared_ptr<DatabaseHandle> FindDatabase(DBHANDLE handle);
std::shared_ptr<Note> FindNote(NOTEHANDLE handle);

// What a call on a handle works on, or the status it answers at once (status not NOERROR).
struct DatabaseAccess {
    std::shared_ptr<Connection> connection;
    STATUS status = NOERROR;
};
struct NoteAccess {
    std::shared_ptr<Note> note;
    STATUS status = NOERROR;
};
// Ready, then the handle, then the injection check on first and the database's file path: the argument checks
// come after, so an injected status wins over them and a bad handle wins over an injection.
DatabaseAccess AccessDatabase(Call &call, DBHANDLE handle, std::string_view first = {});
NoteAccess AccessNote(Call &call, NOTEHANDLE handle, std::string_view first = {});
// Gives a note made in memory a fresh UNID, its sequence time and creation time now.
void StampNewNote(Note &note);
// Puts a note on a new note handle in *out; ERR_SI_NO_MEMORY when no handle is left.
STATUS AddNote(std::shared_ptr<Note> note, NOTEHANDLE *out);
// Stores a note through its connection in one write transaction (no hooks); the note's lock must be held.
void StoreNoteNow(Note &note);
// Opens the database of an API path (network path, case-insensitive components) on a new handle.
STATUS OpenDatabase(std::string_view path, DBHANDLE *handle);
// Creates a database file at path through a temporary file (so the path never names a half-made database); fill
// (optional) runs on the new file first. The replica id is random unless given. The path must not exist.
void CreateDatabaseFile(const std::string &path, const std::function<void(Connection &)> &fill,
                        std::optional<TIMEDATE> replica = std::nullopt);
// Copies a loaded note into another database as a new note (a fresh UNID when its own is taken there).
void CopyNoteInto(Connection &target, Note &note);
// The text of the icon note's $TITLE, the database's information buffer.
std::string ReadInfo(Connection &connection);
void WriteInfo(Connection &connection, std::string_view info);
std::string InfoField(std::string_view info, WORD field);
std::string ModifyInfo(std::string_view info, WORD field, std::string_view value);

} // namespace standin
