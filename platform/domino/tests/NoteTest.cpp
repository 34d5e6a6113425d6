/* NoteTest.cpp - notes: ids and times of a store, reading after the database handle closed, special ids,
 * delete (one note, or many at once), copy as a new note, sign and unsign, attachments, updates that rewrite only the
 * changed items, and the note-update hooks (refusal, order, re-entry to the nesting limit). */
#include <cstring>
#include <fstream>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../src/HookRegistry.h"
#include "DominoTestEnvironment.h"
#include "tests/support/TypedItems.h"

using namespace dominotest;

namespace {

TEST(Notes, StoreAssignsGrowingIdsAndTheNoteOutlivesItsDatabaseHandle) {
    std::string path = NewDatabase("notes");
    NOTEHANDLE note = NULLHANDLE;
    NOTEID first = 0, second = 0;
    {
        Db db(path);
        first = AddDocument(db.handle, {{"Form", "Memo"}});
        ASSERT_EQ(NSFNoteCreate(db.handle, &note), NOERROR);
        NOTEID id = 1;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        EXPECT_EQ(id, 0u); // nothing stored before the update
        ASSERT_EQ(NSFItemSetText(note, "Form", "Later", 5), NOERROR);
    }
    // The database handle is closed: the note still reads and stores.
    EXPECT_EQ(Text(note, "Form"), "Later");
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_NOCOMMIT), NOERROR);
    NSFNoteGetInfo(note, _NOTE_ID, &second);
    NSFNoteClose(note);
    EXPECT_EQ(first % 4, 0u);
    EXPECT_GT(second, first);
    EXPECT_EQ(second % 4, 0u);

    Db db(path);
    NOTEHANDLE reopened = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db.handle, second, 0, &reopened), NOERROR);
    EXPECT_EQ(Text(reopened, "Form"), "Later");
    TIMEDATE modified{};
    NSFNoteGetInfo(reopened, _NOTE_MODIFIED, &modified);
    EXPECT_NE(modified.Innards[1], 0u);
    NSFNoteClose(reopened);
    // The icon note made with the database opens by its special id.
    ASSERT_EQ(NSFNoteOpen(db.handle, NOTE_ID_SPECIAL | NOTE_CLASS_ICON, 0, &reopened), NOERROR);
    WORD noteClass = 0;
    NSFNoteGetInfo(reopened, _NOTE_CLASS, &noteClass);
    EXPECT_EQ(noteClass, NOTE_CLASS_ICON);
    NSFNoteClose(reopened);
    EXPECT_EQ(NSFNoteOpen(db.handle, NOTE_ID_SPECIAL | NOTE_CLASS_FILTER, 0, &reopened), ERR_SI_NOTE_NOT_FOUND);
    // Deleted notes are gone, and a second delete says so; a handle opened before the delete stores nothing.
    NOTEHANDLE stale = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db.handle, first, 0, &stale), NOERROR);
    EXPECT_EQ(NSFNoteDelete(db.handle, first, 0), NOERROR);
    EXPECT_EQ(NSFNoteOpen(db.handle, first, 0, &reopened), ERR_SI_NOTE_NOT_FOUND);
    EXPECT_EQ(NSFNoteDelete(db.handle, first, 0), ERR_SI_NOTE_NOT_FOUND);
    EXPECT_EQ(NSFNoteUpdate(stale, 0), ERR_SI_NOTE_NOT_FOUND);
    EXPECT_EQ(NSFNoteOpen(db.handle, first, 0, &reopened), ERR_SI_NOTE_NOT_FOUND);
    NSFNoteClose(stale);
    // Closed and wrong-kind handles are refused.
    EXPECT_EQ(NSFNoteClose(reopened), ERR_SI_INVALID_HANDLE);
    EXPECT_EQ(NSFNoteClose(db.handle), ERR_SI_INVALID_HANDLE);
}

TEST(Notes, ManyNotesAreDeletedInOneCallAndEachMissingOneIsSaid) {
    Db db(NewDatabase("deletes"));
    const NOTEID first = AddDocument(db.handle, {{"Form", "Memo"}});
    const NOTEID gone = AddDocument(db.handle, {{"Form", "Memo"}});
    const NOTEID last = AddDocument(db.handle, {{"Form", "Memo"}});
    const NOTEID kept = AddDocument(db.handle, {{"Form", "Memo"}});
    ASSERT_EQ(NSFNoteDelete(db.handle, gone, 0), NOERROR);

    const std::vector<NOTEID> ids{first, gone, last};
    std::vector<STATUS> statuses(ids.size(), 1);
    // A failure deletes none of them.
    NSTANDIN_Inject("NSTANDIN_DeleteNotes", nullptr, ERR_SI_DISK_IO, 0, 1);
    EXPECT_EQ(NSTANDIN_DeleteNotes(db.handle, ids.data(), 3, statuses.data()), ERR_SI_DISK_IO);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db.handle, first, 0, &note), NOERROR);
    NSFNoteClose(note);

    ASSERT_EQ(NSTANDIN_DeleteNotes(db.handle, ids.data(), 3, statuses.data()), NOERROR);
    EXPECT_EQ(statuses, (std::vector<STATUS>{NOERROR, ERR_SI_NOTE_NOT_FOUND, NOERROR}));
    for (NOTEID id : ids)
        EXPECT_EQ(NSFNoteOpen(db.handle, id, 0, &note), ERR_SI_NOTE_NOT_FOUND) << id;
    ASSERT_EQ(NSFNoteOpen(db.handle, kept, 0, &note), NOERROR);
    NSFNoteClose(note);

    EXPECT_EQ(NSTANDIN_DeleteNotes(db.handle, nullptr, 0, nullptr), NOERROR);
    EXPECT_EQ(NSTANDIN_DeleteNotes(db.handle, nullptr, 1, statuses.data()), ERR_SI_ARGUMENT);
    EXPECT_EQ(NSTANDIN_DeleteNotes(NULLHANDLE, ids.data(), 1, statuses.data()), ERR_SI_INVALID_HANDLE);
}

TEST(Notes, ACopyWithANewOidAndNoIdIsStoredAsANewNote) {
    Db db(NewDatabase("copy"));
    NOTEID original = AddDocument(db.handle, {{"Subject", "s"}});
    NOTEHANDLE note = NULLHANDLE, copy = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db.handle, original, 0, &note), NOERROR);
    ASSERT_EQ(NSFNoteCopy(note, &copy), NOERROR);
    // Same id and OID: storing the copy as a new note would clash.
    NSFNoteSetInfo(copy, _NOTE_ID, nullptr);
    EXPECT_EQ(NSFNoteUpdate(copy, 0), ERR_SI_UNID_EXISTS);
    ORIGINATORID oid{};
    ASSERT_EQ(NSFDbGenerateOID(db.handle, &oid), NOERROR);
    NSFNoteSetInfo(copy, _NOTE_OID, &oid);
    ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
    NOTEID copyId = 0;
    NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
    EXPECT_NE(copyId, original);
    EXPECT_EQ(Text(copy, "Subject"), "s");
    NSFNoteClose(copy);
    NSFNoteClose(note);
}

TEST(Notes, SignWritesOneSignatureItemAndUnsignRemovesIt) {
    Db db(NewDatabase("sign"));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db.handle, &note), NOERROR);
    ASSERT_EQ(NSFItemSetText(note, "Body", "b", 1), NOERROR);
    ASSERT_EQ(NSFNoteSign(note), NOERROR);
    ASSERT_EQ(NSFNoteSign(note), NOERROR);
    WORD type = 0;
    BLOCKID item{};
    ASSERT_EQ(NSFItemInfo(note, "$Signature", 10, &item, &type, nullptr, nullptr), NOERROR);
    EXPECT_EQ(type, TYPE_SIGNATURE);
    EXPECT_EQ(NSFItemInfoNext(note, item, "$Signature", 10, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(NSFNoteUnsign(note), NOERROR);
    EXPECT_EQ(NSFItemInfo(note, "$Signature", 10, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(NSFNoteUnsign(note), NOERROR);
    NSFNoteClose(note);
}

TEST(Notes, EachAttachmentAddsAnObjectItem) {
    std::string file = Root() + "/log.txt";
    std::ofstream(file) << "log line\n";
    Db db(NewDatabase("attach"));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db.handle, &note), NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), "log.txt", HOST_LOCAL), NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), "log2.txt", HOST_LOCAL), NOERROR);
    EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, (Root() + "/missing").c_str(), "m", HOST_LOCAL),
              ERR_SI_FILE_NOT_FOUND);
    // A path that opens but cannot be read is a failed read, answered with a status rather than an exception.
    EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, Root().c_str(), "folder", HOST_LOCAL), ERR_SI_DB_IO);
    BLOCKID item{}, value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &length), NOERROR);
    const char *bytes = static_cast<const char *>(OSLockBlock(value));
    std::string stored(bytes, length);
    OSUnlockBlock(value);
    // type word, kind 1, encoding, size 9, object id 1, name length 7, name
    EXPECT_EQ(stored, std::string("\x03\x00\x01\x00\x00\x0F\x09\x00\x00\x00\x01\x00\x00\x00\x07\x00"
                                  "log.txt",
                                  23));
    EXPECT_EQ(NSFItemInfoNext(note, item, "$FILE", 5, nullptr, nullptr, nullptr, nullptr), NOERROR);
    NSFNoteClose(note);
}

// Every item of a note as "name type flags value", in order.
std::vector<std::string> Items(NOTEHANDLE note) {
    std::vector<test_support::TypedItem> stored;
    test_support::ReadItems(note, stored);
    std::vector<std::string> items;
    for (const test_support::TypedItem &item : stored)
        items.push_back(item.name + " " + std::to_string(item.type) + " " + std::to_string(item.flags) + " " +
                        item.value);
    return items;
}

// The stored item rows of a note as "rowid:ord", read by SQLite beside the stand-in.
std::vector<std::string> ItemRows(const std::string &path, NOTEID id) {
    std::vector<std::string> rows;
    sqlite3 *db = nullptr;
    sqlite3_stmt *list = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT rowid, ord FROM items WHERE note_id=? ORDER BY ord", -1, &list, nullptr) ==
            SQLITE_OK) {
        sqlite3_bind_int64(list, 1, id);
        while (sqlite3_step(list) == SQLITE_ROW)
            rows.push_back(std::to_string(sqlite3_column_int64(list, 0)) + ":" +
                           std::to_string(sqlite3_column_int64(list, 1)));
    }
    sqlite3_finalize(list);
    sqlite3_close(db);
    return rows;
}

TEST(Notes, AnUpdateRewritesOnlyTheItemsThatChangedAndReadsBackAsWritten) {
    std::string file = Root() + "/attached.txt";
    std::ofstream(file) << "attached";
    std::string path = NewDatabase("changed");
    Db db(path);
    NOTEID id = AddDocument(db.handle, {{"Form", "Memo"}, {"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}});
    AddDocument(db.handle, {{"Form", "Later"}}); // so rows written anew could not get their old row ids back
    const std::vector<std::string> before = ItemRows(path, id);
    ASSERT_EQ(before.size(), 5u);

    struct Edit {
        const char *what;
        std::function<void(NOTEHANDLE)> apply;
        bool inPlace = false; // every stored row stays where it is: changed values are rewritten in it
    };
    const Edit edits[] = {
        {"one value", [](NOTEHANDLE n) { NSFItemSetText(n, "B", "two", 3); }, true},
        {"nothing", [](NOTEHANDLE) {}, true},
        {"a flag only", [](NOTEHANDLE n) { NSFItemSetTextSummary(n, "C", "3", 1, FALSE); }, true},
        {"a type only", [](NOTEHANDLE n) { NSFItemAppendTextList(n, "D", "5", 1, TRUE); }, true},
        {"an item removed from the middle", [](NOTEHANDLE n) { NSFItemDelete(n, "A", 1); }},
        {"items of one name added",
         [](NOTEHANDLE n) {
             NSFItemAppend(n, 0, "Received", 8, TYPE_TEXT, "r1", 2);
             NSFItemAppend(n, 0, "Received", 8, TYPE_TEXT, "r2", 2);
         }},
        {"an attachment added",
         [&](NOTEHANDLE n) { NSFNoteAttachFile(n, "$FILE", 5, file.c_str(), "a.txt", HOST_LOCAL); }},
        {"every item removed",
         [](NOTEHANDLE n) {
             for (const char *name : {"Form", "B", "C", "D", "Received", "$FILE"})
                 NSFItemDelete(n, name, static_cast<WORD>(std::strlen(name)));
         }},
        {"items again", [](NOTEHANDLE n) { NSFItemSetText(n, "Form", "Memo", 4); }},
    };
    for (const Edit &edit : edits) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db.handle, id, 0, &note), NOERROR);
        edit.apply(note);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR) << edit.what;
        const std::vector<std::string> written = Items(note);
        NSFNoteClose(note);
        ASSERT_EQ(NSFNoteOpen(db.handle, id, 0, &note), NOERROR);
        EXPECT_EQ(Items(note), written) << edit.what;
        NSFNoteClose(note);
        if (edit.inPlace) {
            EXPECT_EQ(ItemRows(path, id), before) << edit.what;
        }
    }
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db.handle, id, 0, &note), NOERROR);
    EXPECT_EQ(Items(note), std::vector<std::string>{"Form 1280 4 Memo"});
    NSFNoteClose(note);
}

struct HookLog {
    std::vector<std::string> calls;
    STATUS answer = NOERROR;
    int nestedStores = 0;
    DBHANDLE db = NULLHANDLE;
};
HookLog *hookLog = nullptr;

STATUS FirstHook(DBHOOKVEC *, const char *user, void *groups, DBHANDLE, NOTEID id, NOTEHANDLE note, WORD *flags) {
    hookLog->calls.push_back(std::string("first ") + user + " " + std::to_string(id) + " " + Text(note, "Form") +
                             (groups ? " groups" : "") + " " + std::to_string(*flags));
    *flags = 0xFFFF; // a copy: the store must not see it
    if (hookLog->nestedStores > 0) {
        --hookLog->nestedStores;
        AddDocument(hookLog->db, {{"Form", "Nested"}});
    }
    return hookLog->answer;
}

STATUS SecondHook(DBHOOKVEC *, const char *, void *, DBHANDLE, NOTEID, NOTEHANDLE, WORD *flags) {
    hookLog->calls.push_back("second " + std::to_string(*flags));
    return NOERROR;
}

TEST(Notes, UpdateHooksRunInOrderRefuseAndReenterUpToTheNestingLimit) {
    Db db(NewDatabase("hooks"));
    HookLog log;
    log.db = db.handle;
    hookLog = &log;
    DBHOOKVEC first{}, second{}, empty{};
    first.Size = second.Size = empty.Size = sizeof(DBHOOKVEC);
    first.NoteUpdate = FirstHook;
    second.NoteUpdate = SecondHook;
    standin::RegisterHookVector(&first);
    standin::RegisterHookVector(&empty); // no NoteUpdate: skipped
    standin::RegisterHookVector(&second);

    NOTEID id = AddDocument(db.handle, {{"Form", "Memo"}});
    EXPECT_EQ(log.calls, (std::vector<std::string>{"first CN=Mail1/O=Acme 0 Memo 0", "second 0"}));

    log.calls.clear();
    log.answer = ERR_UPDATE_REFUSED;
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db.handle, id, 0, &note), NOERROR);
    ASSERT_EQ(NSFItemSetText(note, "Form", "Changed", 7), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), ERR_UPDATE_REFUSED);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"first CN=Mail1/O=Acme " + std::to_string(id) + " Changed 1"}));
    NSFNoteClose(note);
    ASSERT_EQ(NSFNoteOpen(db.handle, id, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "Form"), "Memo"); // nothing was stored
    NSFNoteClose(note);

    // Each hook call stores another note: hooks run again for it, eight levels deep, then stores go through.
    log.answer = NOERROR;
    log.calls.clear();
    log.nestedStores = 20;
    AddDocument(db.handle, {{"Form", "Outer"}});
    size_t firstCalls = 0;
    for (const std::string &call : log.calls)
        firstCalls += call.rfind("first", 0) == 0;
    EXPECT_EQ(firstCalls, 8u);
    EXPECT_EQ(log.nestedStores, 12);

    standin::ClearHookVectors();
    hookLog = nullptr;
}

// What a store gate saw: how often it was called, and how many documents its file held at the last call; what it
// answers.
struct GateLog {
    int calls = 0;
    DBHANDLE db = NULLHANDLE;
    int documentsAtCall = -1;
    STATUS answer = NOERROR;
};

STATUS CountDocument(void *context, SEARCH_MATCH *, ITEM_TABLE *) {
    ++*static_cast<int *>(context);
    return NOERROR;
}

// The gate runs while the note being stored is held: it reads the file, never that note.
STATUS RecordGate(void *context) {
    auto *log = static_cast<GateLog *>(context);
    ++log->calls;
    log->documentsAtCall = 0;
    NSFSearch(log->db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CountDocument, &log->documentsAtCall,
              nullptr);
    return log->answer;
}

// The router's workers wait at a store gate for a mail file's turn: it must run before each store into its file,
// documents and profile notes alike, and never for another file or once cleared.
TEST(Notes, AStoreGateRunsBeforeEachStoreIntoItsFileOnly) {
    Db guarded(NewDatabase("gated")), other(NewDatabase("ungated"));
    GateLog log;
    log.db = guarded.handle;
    const DBHANDLE unknown = 4711;
    EXPECT_EQ(NSTANDIN_SetStoreGate(unknown, RecordGate, &log), ERR_SI_INVALID_HANDLE);
    ASSERT_EQ(NSTANDIN_SetStoreGate(guarded.handle, RecordGate, &log), NOERROR);

    AddDocument(guarded.handle, {{"Form", "Memo"}});
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.documentsAtCall, 0); // the gate ran before the store

    AddDocument(other.handle, {{"Form", "Memo"}});
    EXPECT_EQ(log.calls, 1);

    NOTEHANDLE profile = NULLHANDLE;
    ASSERT_EQ(NSFProfileOpen(guarded.handle, "Counts", 6, "ann", 3, TRUE, &profile), NOERROR);
    ASSERT_EQ(NSFProfileUpdate(profile, "Counts", 6, "ann", 3), NOERROR);
    NSFNoteClose(profile);
    EXPECT_EQ(log.calls, 2);

    // A gate that refuses: the store answers its status, stores nothing and leaves the note as it was, so that the
    // same note can be stored once the gate lets it.
    log.answer = ERR_SI_DB_BUSY;
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(guarded.handle, &note), NOERROR);
    ASSERT_EQ(NSFItemSetText(note, "Form", "Memo", 4), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_SI_DB_BUSY);
    int documents = 0;
    NSFSearch(guarded.handle, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CountDocument, &documents, nullptr);
    EXPECT_EQ(documents, 1);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    EXPECT_EQ(id, 0u);
    log.answer = NOERROR;
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    EXPECT_EQ(log.calls, 4);

    ASSERT_EQ(NSTANDIN_SetStoreGate(NULLHANDLE, nullptr, nullptr), NOERROR);
    AddDocument(guarded.handle, {{"Form", "Memo"}});
    EXPECT_EQ(log.calls, 4);
}

} // namespace
