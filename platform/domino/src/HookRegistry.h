/* HookRegistry.h - the database hook vectors registered in this process, and their call by NSFNoteUpdate.
 *
 * Vectors are called in registration order; the first non-zero status refuses the store. A store made inside
 * a hook calls the hooks again on the same thread, to a nesting depth of 8; deeper stores run without hooks. */
#pragma once

#include "domino/hook.h"

namespace standin {

// Registers a vector whose NoteUpdate is to be called; the vector must outlive its registration.
void RegisterHookVector(DBHOOKVEC *vector);
void ClearHookVectors();
// Calls every registered NoteUpdate; answers the first non-zero status, else NOERROR.
STATUS CallNoteUpdateHooks(DBHANDLE db, NOTEID id, NOTEHANDLE note, WORD flags);

} // namespace standin
