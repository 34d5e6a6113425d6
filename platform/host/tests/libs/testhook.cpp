/* testhook.cpp - a database hook library for the host's tests.
 *
 * In nrouter.exe it hooks the note updates of delivered copies (those with DeliveredDate): a sender containing
 * "refuse" is refused with 549; a sender containing "file" is filed: a copy is stored (which enters the hook again)
 * and put into the folder "Filed", and the original is refused; a sender containing "gate" is held until the mail
 * file named by notes.ini TestHook_GateFile holds a document from the sender TestHook_GateSender (at most 60 s),
 * so a test sees whether the router delivers into another mail file meanwhile. Every call is recorded with its
 * nesting depth; MainEntryPoint, Term, attach and detach are recorded too. */
#include <chrono>
#include <string>
#include <thread>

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

std::string Ini(const char *name) {
    char value[256] = {0};
    OSGetEnvironmentString(name, value, sizeof value);
    return value;
}

// Whether the gate's mail file holds a document from the gate's sender.
bool GateOpen(const std::string &file, const std::string &sender) {
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(file.c_str(), &db) != NOERROR)
        return false;
    const std::string text = "SELECT SMTPOriginator=\"" + sender + "\"";
    FORMULAHANDLE formula = NULLHANDLE;
    WORD length = 0, line = 0, column = 0, offset = 0, width = 0;
    STATUS error = 0;
    bool found = false;
    if (NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &formula, &length, &error, &line,
                          &column, &offset, &width) == NOERROR) {
        NSFSearch(
            db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void *param, SEARCH_MATCH *, ITEM_TABLE *) -> STATUS {
                *static_cast<bool *>(param) = true;
                return NOERROR;
            },
            &found, nullptr);
        OSMemFree(formula);
    }
    NSFDbClose(db);
    return found;
}

void HoldAtGate() {
    const std::string file = Ini("TestHook_GateFile"), sender = Ini("TestHook_GateSender");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!GateOpen(file, sender)) {
        if (std::chrono::steady_clock::now() > deadline) {
            TestLog("hook gate timed out");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    TestLog("hook gate opened");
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
    if (from.find("gate") != std::string::npos)
        HoldAtGate();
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
