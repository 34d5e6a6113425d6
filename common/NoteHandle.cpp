// NoteHandle - open, save and close one note.
#include "common/NoteHandle.h"

#include "domino/api.h"

#include "common/DominoApiTools.h"
#include "common/NsfDbConnection.h"

// A closed connection or a refused open throws before the object exists, so the destructor does
// not run and no note is left to close.
NoteHandle::NoteHandle(NsfDbConnection &database, const NOTEID &noteId) {
    const DBHANDLE databaseHandle = database.GetHandle();
    NOTEHANDLE handle = NULLHANDLE;
    lastStatus_ = NSFNoteOpen(databaseHandle, noteId, 0, &handle);
    if (lastStatus_ != NOERROR) {
        throw NoteHandleError(L"Could not open note: " + DominoApiTools::GetStatusText(lastStatus_));
    }
    handle_ = handle;
    open_ = true;
}

// Ownership passes to this object: a caller that also closes the handle would close the note
// twice.
NoteHandle::NoteHandle(NOTEHANDLE handle) : handle_(handle), open_(true) {}

NoteHandle::~NoteHandle() noexcept {
    if (open_)
        NSFNoteClose(handle_); // Close() is the reporting path
}

// Call this before Close(), which leaves the old value in handle_; open_ is not consulted here.
void NoteHandle::Update() {
    lastStatus_ = NSFNoteUpdate(handle_, 0);
    if (lastStatus_ != NOERROR) {
        throw NoteHandleError(L"Coule not update note" + DominoApiTools::GetStatusText(lastStatus_));
    }
}

void NoteHandle::Close() {
    // TryClose() leaves its status in lastStatus_, from which the message is built.
    if (TryClose() != NOERROR)
        throw NoteHandleError(L"Could not close note: " + DominoApiTools::GetStatusText(lastStatus_));
}

STATUS NoteHandle::TryClose() noexcept {
    if (!open_)
        return NOERROR;
    lastStatus_ = NSFNoteClose(handle_);
    if (lastStatus_ == NOERROR)
        open_ = false;
    return lastStatus_;
}
