// MessageFiling - delete by refusal; file by copy, ID table and folder.
#include "router/MessageFiling.h"

#include "domino/api.h"

#include "common/DominoApiTools.h"
#include "common/Logger.h"
#include "common/NsfNote.h"

#include "router/LogStatusError.h"
#include "router/ScanResult.h"
#include "router/ScanResultItems.h"

namespace {

const char kFolderName[] = "Ravelin";

// A failed filing leaves no stored copy behind, and the incoming note is delivered instead (answer 0); a stored copy
// that cannot be removed stays as the delivery, and the incoming note is refused, so the message is there once.
STATUS RemoveStoredCopy(DBHANDLE mailDatabase, NOTEID copyId, Logger &logger) {
    if (copyId == 0)
        return NOERROR;
    const STATUS status = NSFNoteDelete(mailDatabase, copyId, 0);
    if (status != NOERROR) {
        LogStatusError(status, logger, L"Could not sort mail. Could not remove copy of note: ");
        return RefusedUpdateStatus;
    }
    if (logger.level >= LogLevel::High)
        logger.LogHigh(L"Copy of note removed.");
    return NOERROR;
}

} // namespace

STATUS DeleteMessage(NsfNote &note, const ScanResult &scanResult, Logger &logger,
                     const RVLConfiguration &configuration) {
    RemoveScanResultItems(note, logger);
    if (logger.level >= LogLevel::Normal)
        logger.LogNormal(L"Message deleted because the " + MoveReasonText(scanResult, configuration));
    return RefusedUpdateStatus;
}

STATUS DuplicateNoteForFolder(DBHANDLE mailDatabase, NOTEHANDLE incomingNote, NOTEHANDLE &copy, NOTEID &copyId,
                              WORD updateFlags, Logger &logger) {
    copy = NULLHANDLE;
    copyId = 0;
    STATUS status = NSFNoteCopy(incomingNote, &copy);
    if (status != NOERROR) {
        if (logger.level >= LogLevel::Low)
            logger.LogLow(L"Could not sort mail. Could not make copy of note: " +
                          DominoApiTools::GetStatusText(status));
        return status;
    }
    ORIGINATORID oid{};
    status = NSFDbGenerateOID(mailDatabase, &oid);
    if (status != NOERROR) {
        NSFNoteClose(copy);
        copy = NULLHANDLE;
        if (logger.level >= LogLevel::Low)
            logger.LogLow(L"Could not sort mail: Could not generate OID: " + DominoApiTools::GetStatusText(status));
        return status;
    }
    const NOTEID none = 0;
    NSFNoteSetInfo(copy, _NOTE_OID, &oid);
    NSFNoteSetInfo(copy, _NOTE_ID, &none);
    status = NSFNoteUpdate(copy, updateFlags);
    if (status != NOERROR) {
        NSFNoteClose(copy);
        copy = NULLHANDLE;
        if (logger.level >= LogLevel::Low)
            logger.LogLow(L"Could not sort mail. Could not update new note: " + DominoApiTools::GetStatusText(status));
        return status;
    }
    NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
    status = NSFNoteClose(copy);
    copy = NULLHANDLE;
    if (status != NOERROR) {
        if (logger.level >= LogLevel::Normal)
            logger.LogNormal(L"Could not sort mail. Could not close new note: " +
                             DominoApiTools::GetStatusText(status));
        // A stored copy whose id could not be read cannot be removed again: answered as stored, it is the delivery.
        return copyId == 0 ? NOERROR : status;
    }
    return NOERROR;
}

STATUS FileMessageIntoFolder(DBHANDLE mailDatabase, NOTEHANDLE incomingNote, NsfNote &note, WORD updateFlags,
                             const ScanResult &scanResult, Logger &logger, const RVLConfiguration &configuration) {
    RemoveScanResultItems(note, logger);
    NOTEHANDLE copy = NULLHANDLE;
    NOTEID copyId = 0;
    STATUS status = DuplicateNoteForFolder(mailDatabase, incomingNote, copy, copyId, updateFlags, logger);
    if (status != NOERROR) {
        LogStatusError(status, logger, L"Could not sort mail. Could not make copy of note: ");
        return RemoveStoredCopy(mailDatabase, copyId, logger);
    }
    if (copyId == 0) {
        // The copy is stored but its id could not be read, so it can be neither filed nor removed: it is the
        // delivery, and the incoming note must not be stored beside it.
        if (logger.level >= LogLevel::Minimal)
            logger.LogMinimal(
                L"Could not sort mail. Could not read the id of the copy of note; the copy is delivered.");
        return RefusedUpdateStatus;
    }
    if (logger.level >= LogLevel::High)
        logger.LogHigh(L"Note duplicated for move.");
    DHANDLE table = NULLHANDLE;
    status = IDCreateTable(sizeof(NOTEID), &table);
    if (status != NOERROR) {
        LogStatusError(status, logger, L"Could not sort mail. Could not create IDTable: ");
        return RemoveStoredCopy(mailDatabase, copyId, logger);
    }
    // Every failure from here on destroys the table and removes the copy before it answers 0 (or leaves the copy as
    // the delivery when it cannot be removed).
    auto fail = [&](STATUS failed, const wchar_t *text) {
        IDDestroyTable(table);
        LogStatusError(failed, logger, text);
        return RemoveStoredCopy(mailDatabase, copyId, logger);
    };
    BOOL inserted = FALSE;
    status = IDInsert(table, copyId, &inserted);
    if (status != NOERROR)
        return fail(status, L"Could not sort mail. Could not insert into ID-table: ");
    NOTEID folderId = 0;
    status = FolderCreate(mailDatabase, NULLHANDLE, 0, mailDatabase, kFolderName, 0xFFFF, 0, 0, &folderId);
    if (status == NOERROR) {
        if (logger.level >= LogLevel::High)
            logger.LogHigh(L"Ravelin folder created.");
    } else if (status == FolderExistsStatus) {
        status = NIFFindDesignNoteExt(mailDatabase, kFolderName, NOTE_CLASS_VIEW, DFLAGPAT_FOLDER, &folderId, 0);
        if (status != NOERROR)
            return fail(status, L"Could not sort mail. Could not find folder: ");
        if (logger.level >= LogLevel::High)
            logger.LogHigh(L"Ravelin folder exists.");
    } else {
        return fail(status, L"Could not sort mail. Could not create folder: ");
    }
    status = FolderDocAdd(mailDatabase, NULLHANDLE, folderId, table, 0);
    if (status != NOERROR)
        return fail(status, L"Could not sort mail. Could not add note to folder: ");
    IDDestroyTable(table);
    if (logger.level >= LogLevel::Normal)
        logger.LogNormal(L"Message moved to Ravelin-folder because the " + MoveReasonText(scanResult, configuration));
    return RefusedUpdateStatus;
}
