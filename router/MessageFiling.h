// MessageFiling - the two ends of a handled message: deletion and filing into the user's "Ravelin" folder.
//
// Both remove the verdict items first. DeleteMessage only refuses the incoming note. FileMessageIntoFolder stores a
// copy of the note as a new note of the mail database, adds it to the folder "Ravelin" (made on first use) and then
// refuses the incoming note. Every failure of filing is logged and answers 0, so the server delivers the message as
// usual; a copy already stored is deleted again first, so the message is never there twice (a stored copy whose id
// cannot be read, or that cannot be deleted again, stays as the delivery, logged, and the incoming note is refused).
// Nothing is thrown by the API steps; the logger and the item removal may throw.
#pragma once

#include "domino/types.h"

class Logger;
class NsfNote;
class RVLConfiguration;
class ScanResult;

// The status that refuses the store of the incoming note.
constexpr STATUS RefusedUpdateStatus = ERR_UPDATE_REFUSED;
// The folder creation's answer for a folder that exists already.
constexpr STATUS FolderExistsStatus = ERR_FOLDER_EXISTS;

STATUS DeleteMessage(NsfNote &note, const ScanResult &scanResult, Logger &logger,
                     const RVLConfiguration &configuration);
STATUS FileMessageIntoFolder(DBHANDLE mailDatabase, NOTEHANDLE incomingNote, NsfNote &note, WORD updateFlags,
                             const ScanResult &scanResult, Logger &logger, const RVLConfiguration &configuration);
// Stores a copy of the incoming note as a new note; copyId receives its note id once stored (0 before, and when it
// cannot be read). A failed close of a stored copy without its id answers 0: that copy can only be the delivery.
STATUS DuplicateNoteForFolder(DBHANDLE mailDatabase, NOTEHANDLE incomingNote, NOTEHANDLE &copy, NOTEID &copyId,
                              WORD updateFlags, Logger &logger);
