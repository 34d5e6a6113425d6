// NoteUpdateRoad - what the hook does with one note that the server is about to store.
//
// Only a new, not deleted note that the SMTP extension scanned and the hook has not sorted yet is handled: the
// configuration is reloaded when due, the recipient is looked up and counted, the user's own lists and the statistic
// events are applied, and the message is left as delivered (its verdict items removed), deleted, or filed into the
// user's "Ravelin" folder. Deleting and filing answer RefusedUpdateStatus; every other road answers 0. A configuration
// that cannot be reloaded is logged and the previous one used; other errors pass to the caller, among them a verdict
// item the API could not read.
#pragma once

#include "domino/types.h"

struct HookContext;

STATUS NoteUpdateRoad(HookContext &context, DBHANDLE mailDatabase, NOTEID noteId, NOTEHANDLE incomingNote,
                      WORD *updateFlags);
