// NoteHandle - owns one open note of a database.
//
// Opens a note by its id through an open NsfDbConnection, or adopts a note that the caller created. Update() saves
// the note, Close() closes it; both throw NoteHandleError with the status text when the API refuses. A closed
// connection fails the constructor with the connection's own DbConnectionError. The destructor closes a note that is
// still open, silently and without saving: unsaved changes are dropped.
#pragma once

#include "domino/types.h"

#include "common/ErrorBase.h"

class NsfDbConnection;

class NoteHandle {
public:
    RV_ERROR_CLASS(NoteHandleError);

    NoteHandle(NsfDbConnection &database, const NOTEID &noteId);
    explicit NoteHandle(NOTEHANDLE handle);
    NoteHandle(const NoteHandle &) = delete;
    NoteHandle &operator=(const NoteHandle &) = delete;
    ~NoteHandle() noexcept;

    NOTEHANDLE GetHandle() const { return handle_; }
    void Update();
    // Closes the note; a second call does nothing.
    void Close();

private:
    NOTEHANDLE handle_ = NULLHANDLE;
    STATUS lastStatus_ = NOERROR;
    bool open_ = false;
};
