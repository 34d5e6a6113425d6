// NoteHandle - owns one open note of a database.
//
// Opens a note by its id through an open NsfDbConnection, or adopts a note that the caller opened or created. Update()
// saves the note, Close() closes it; both throw NoteHandleError with the status text when the API refuses. TryClose()
// closes it and answers the API's status instead, for callers that report a refused close in their own words. A
// closed connection fails the constructor with the connection's own DbConnectionError. The destructor closes a note
// that is still open, silently and without saving: unsaved changes are dropped.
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
    // Closes the note and answers the close's status instead of throwing; NOERROR when it was closed already. As after
    // Close(), a refused close leaves the note open, so the destructor tries once more.
    STATUS TryClose() noexcept;

private:
    NOTEHANDLE handle_ = NULLHANDLE;
    STATUS lastStatus_ = NOERROR;
    bool open_ = false;
};
