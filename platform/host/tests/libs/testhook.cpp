/* testhook.cpp - a database hook library for the host's tests.
 *
 * In nrouter.exe it hooks the note updates of delivered copies (those with DeliveredDate): a sender containing
 * "refuse" is refused with 549; a sender containing "file" is filed: a copy is stored (which enters the hook again)
 * and put into the folder "Filed", and the original is refused. Every call is recorded with its nesting depth;
 * MainEntryPoint, Term, attach and detach are recorded too. */
#include <string>

#include "domino/api.h"

#include "testlog.h"

namespace {

thread_local int depth = 0;

bool HasItem(NOTEHANDLE note, const char *name) {
    return NSFItemInfo(note, name, static_cast<WORD>(std::string(name).size()), nullptr, nullptr, nullptr, nullptr) ==
           NOERROR;
}

STATUS FileCopy(DBHANDLE db, NOTEHANDLE note) {
    NOTEHANDLE copy = NULLHANDLE;
    STATUS status = NSFNoteCopy(note, &copy);
    if (status != NOERROR)
        return status;
    ORIGINATORID oid;
    const NOTEID none = 0;
    status = NSFDbGenerateOID(db, &oid);
    if (status == NOERROR) {
        NSFNoteSetInfo(copy, _NOTE_OID, &oid);
        NSFNoteSetInfo(copy, _NOTE_ID, &none);
        status = NSFItemSetText(copy, "TestFiledCopy", "1", 1);
    }
    if (status == NOERROR)
        status = NSFNoteUpdate(copy, 0);
    NOTEID copyId = 0;
    NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
    NSFNoteClose(copy);
    NOTEID folder = 0;
    if (status == NOERROR && NIFFindDesignNoteExt(db, "Filed", NOTE_CLASS_VIEW, DFLAGPAT_FOLDER, &folder, 0) != NOERROR)
        status = FolderCreate(db, NULLHANDLE, 0, NULLHANDLE, "Filed", 0xFFFF, 0, 0, &folder);
    DHANDLE table = NULLHANDLE;
    if (status == NOERROR)
        status = IDCreateTable(sizeof(NOTEID), &table);
    if (status == NOERROR) {
        BOOL inserted = FALSE;
        status = IDInsert(table, copyId, &inserted);
        if (status == NOERROR)
            status = FolderDocAdd(db, NULLHANDLE, folder, table, 0);
        IDDestroyTable(table);
    }
    TestLog("hook filed copy " + std::to_string(copyId) + " status " + std::to_string(status));
    return status;
}

STATUS NoteUpdate(DBHOOKVEC *, const char *, void *, DBHANDLE db, NOTEID id, NOTEHANDLE note, WORD *) {
    if (!HasItem(note, "DeliveredDate"))
        return NOERROR; // mail.box bookkeeping
    char sender[256] = {0};
    NSFItemGetText(note, "SMTPOriginator", sender, sizeof sender);
    const std::string from(sender);
    const bool filedCopy = HasItem(note, "TestFiledCopy");
    ++depth;
    TestLog("hook update " + from + " id " + std::to_string(id) + " depth " + std::to_string(depth) + " copy " +
            (filedCopy ? "1" : "0"));
    STATUS status = NOERROR;
    if (from.find("refuse") != std::string::npos)
        status = ERR_UPDATE_REFUSED;
    else if (from.find("file") != std::string::npos && !filedCopy)
        status = FileCopy(db, note) == NOERROR ? ERR_UPDATE_REFUSED : NOERROR;
    --depth;
    return status;
}

STATUS Term(DBHOOKVEC *) {
    TestLog("hook term " + ProgramName());
    return NOERROR;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int DllMain(void *, DWORD reason, void *) {
    TestLog(std::string("hook ") + (reason == 1 ? "attach " : "detach ") + ProgramName());
    return 1;
}

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(DBHOOKVEC *vec) {
    TestLog("hook main " + ProgramName());
    if (ProgramName() != "nrouter.exe")
        return NOERROR;
    vec->Term = Term;
    vec->NoteUpdate = NoteUpdate;
    return NOERROR;
}
