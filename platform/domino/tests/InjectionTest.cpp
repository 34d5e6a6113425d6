/* InjectionTest.cpp - the test controls: injected statuses by call, filter, after and count, the failure forms
 * of calls without a status, the order of handle, injection and argument checks, counted calls, the failure of the
 * n-th call of the sequence of all calls, the open handles by kind, the clock, the build version and the date
 * separator. */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"
#include "tests/support/FaultTable.h"

using namespace dominotest;
using test_support::Fault;
using test_support::FaultSwitch;
using test_support::RunFaultTable;

namespace {

class Injection : public ::testing::Test {
protected:
    void TearDown() override {
        NSTANDIN_ClearInjections();
        NSTANDIN_CloseRefusedFrees();
        NSTANDIN_SetClock(0, 0);
        NSTANDIN_SetBuildVersion(8, 5, 3); // the stand-in's own release
        NSTANDIN_SetDateSeparator("/");
    }
};

TEST_F(Injection, StatusesFollowCallFilterAfterAndCount) {
    std::string names = NewDatabase("names"), config = NewDatabase("RURizi");
    const std::vector<STATUS> everyOpen(6, ERR_SI_DB_IO);
    const struct Row {
        Fault fault;
        std::vector<STATUS> expected; // NSFDbOpen of names, config, names, config, names, config
    } rows[] = {
        {.fault = {.call = "NSFDbOpen", .count = 0}, .expected = everyOpen},
        {.fault = {.call = "NSFDbOpen", .filter = "rurizi"}, .expected = {0, ERR_SI_DB_IO, 0, 0, 0, 0}},
        {.fault = {.call = "NSFDbOpen", .filter = "RURIZI", .after = 1, .count = 0},
         .expected = {0, 0, 0, ERR_SI_DB_IO, 0, ERR_SI_DB_IO}},
        {.fault = {.call = "NSFDbOpen", .after = 2, .count = 2}, .expected = {0, 0, ERR_SI_DB_IO, ERR_SI_DB_IO, 0, 0}},
        // another call's injection changes nothing here
        {.fault = {.call = "NSFDbClose", .count = 0}, .expected = {0, 0, 0, 0, 0, 0}},
    };
    RunFaultTable(rows, [&](const Row &row, const FaultSwitch &fault) {
        fault.Arm();
        const bool closeFails = row.fault.call == std::string("NSFDbClose");
        std::vector<STATUS> seen;
        for (int i = 0; i < 6; ++i) {
            DBHANDLE db = NULLHANDLE;
            seen.push_back(NSFDbOpen((i % 2 ? config : names).c_str(), &db));
            if (db) {
                EXPECT_EQ(NSFDbClose(db), closeFails ? ERR_SI_DB_IO : NOERROR);
            }
        }
        EXPECT_EQ(seen, row.expected);
    });
}

TEST_F(Injection, CallsWithoutAStatusFailInTheirOwnForm) {
    Db db(NewDatabase("forms"));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db.handle, &note), NOERROR);
    ASSERT_EQ(NSFItemSetText(note, "Subject", "text", 4), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note, "List", "a", 1, FALSE), NOERROR);
    NSTANDIN_Inject("NSFItemGetText", "subject", 0x0222, 0, 1);
    NSTANDIN_Inject("NSFItemGetTextListEntries", nullptr, 7, 0, 1);
    NSTANDIN_Inject("OSGetEnvironmentString", nullptr, ERR_SI_DB_IO, 0, 1);
    NSTANDIN_Inject("TimeGMToLocal", nullptr, ERR_SI_TIME_TEXT, 0, 1);
    NSTANDIN_Inject("NSFItemSetText", "Subject", 0xC123, 0, 1); // injected statuses may carry the high bits
    char buf[32] = "stale";
    EXPECT_EQ(NSFItemGetText(note, "Subject", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(NSFItemGetText(note, "Subject", buf, sizeof buf), 4); // count 1: the next call passes
    EXPECT_EQ(NSFItemGetTextListEntries(note, "List"), 7);          // a count answer is the injected number
    EXPECT_EQ(NSFItemGetTextListEntries(note, "List"), 1);
    std::strcpy(buf, "stale");
    EXPECT_FALSE(OSGetEnvironmentString("ServerName", buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    TIME time{};
    time.GM = TIMEDATE{{0, 2461026}};
    EXPECT_TRUE(TimeGMToLocal(&time));
    EXPECT_FALSE(TimeGMToLocal(&time));
    EXPECT_EQ(NSFItemSetText(note, "Subject", "new", 3), 0xC123);
    EXPECT_EQ(Text(note, "Subject"), "text"); // an injected call does not act
    NSFNoteClose(note);
}

// A call on a handle checks the handle before any injection (a bad handle leaves the injection unused), and an
// injection before the arguments; the filter sees the call's first text argument and the database's file name.
TEST_F(Injection, HandleCallsCheckTheHandleThenInjectionsThenArguments) {
    Db db(NewDatabase("guard"));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db.handle, &note), NOERROR);
    NUMBER count = 7;
    TIMEDATE stamp{{1, 2}};
    ASSERT_EQ(NSFItemSetNumber(note, "Count", &count), NOERROR);
    ASSERT_EQ(NSFItemSetTime(note, "Stamp", &stamp), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note, "Tags", "a", 1, FALSE), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note, "Tags", "bc", 2, FALSE), NOERROR);
    const DWORD kInjected = ERR_SI_DB_IO;
    const std::vector<DWORD> kRefusedArgument{ERR_SI_INVALID_HANDLE, kInjected, ERR_SI_ARGUMENT};
    char buf[16];
    NUMBER number = 0;
    TIMEDATE time{};
    const struct Row {
        Fault fault;
        bool onNote; // the call takes a note handle, else a database handle
        std::function<DWORD(DWORD)> invoke;
        std::vector<DWORD> expected; // with the other kind's handle, then twice with the right one
    } rows[] = {
        {{"NSFDbReplicaInfoGet", "guard"},
         false,
         [](DWORD h) { return NSFDbReplicaInfoGet(h, nullptr); },
         kRefusedArgument},
        {{"NSFDbGetMajMinVersion", "guard"},
         false,
         [](DWORD h) { return NSFDbGetMajMinVersion(h, nullptr); },
         kRefusedArgument},
        {{"NSFNoteOpen", "guard"}, false, [](DWORD h) { return NSFNoteOpen(h, 0, 0, nullptr); }, kRefusedArgument},
        {{"NSFSearch", "viewtitle"},
         false,
         [](DWORD h) { return NSFSearch(h, NULLHANDLE, "ViewTitle", 0, 0, nullptr, nullptr, nullptr, nullptr); },
         kRefusedArgument},
        {{"NIFFindDesignNoteExt", "designx"},
         false,
         [](DWORD h) { return NIFFindDesignNoteExt(h, "DesignX", NOTE_CLASS_VIEW, "", nullptr, 0); },
         kRefusedArgument},
        {{"FolderCreate", "guard"},
         false,
         [](DWORD h) { return FolderCreate(h, NULLHANDLE, 0, NULLHANDLE, "", 0, 0, 0, nullptr); },
         kRefusedArgument},
        {{"NSFProfileOpen", "settings"},
         false,
         [](DWORD h) { return NSFProfileOpen(h, "Settings", 0xFFFF, nullptr, 0, FALSE, nullptr); },
         kRefusedArgument},
        {{"DesignRefresh", "nowhere"},
         false,
         [](DWORD h) { return DesignRefresh("Nowhere/Acme", h, 0, nullptr, nullptr); },
         {ERR_SI_INVALID_HANDLE, kInjected, ERR_SI_SERVER_NOT_RESPONDING}},
        {{"NSFNoteCopy", "guard"}, true, [](DWORD h) { return NSFNoteCopy(h, nullptr); }, kRefusedArgument},
        {{"NSFNoteAttachFile", "files"},
         true,
         [](DWORD h) { return NSFNoteAttachFile(h, "Files", 5, nullptr, nullptr, 0); },
         kRefusedArgument},
        {{"NSFProfileUpdate", "guard"},
         true,
         [](DWORD h) { return NSFProfileUpdate(h, "", 0, nullptr, 0); },
         kRefusedArgument},
        {{"NSFItemScan", "guard"}, true, [](DWORD h) { return NSFItemScan(h, nullptr, nullptr); }, kRefusedArgument},
        {{"MIMEOpenDirectory", "guard"}, true, [](DWORD h) { return MIMEOpenDirectory(h, nullptr); }, kRefusedArgument},
        // Readers without a status fail in their own form, so only the unused injection shows the order.
        {{"NSFItemGetNumber", "count"},
         true,
         [&](DWORD h) { return DWORD(NSFItemGetNumber(h, "Count", &number)); },
         {FALSE, FALSE, TRUE}},
        {{"NSFItemGetTime", "guard"},
         true,
         [&](DWORD h) { return DWORD(NSFItemGetTime(h, "Stamp", &time)); },
         {FALSE, FALSE, TRUE}},
        {{"NSFItemGetTextListEntry", "tags"},
         true,
         [&](DWORD h) { return DWORD(NSFItemGetTextListEntry(h, "Tags", 1, buf, sizeof buf)); },
         {0, 0, 2}},
        {{"NSFItemConvertToText", "guard"},
         true,
         [&](DWORD h) { return DWORD(NSFItemConvertToText(h, "Count", buf, sizeof buf, ';')); },
         {0, 0, 1}},
    };
    RunFaultTable(
        rows,
        [&](const Row &row, const FaultSwitch &fault) {
            fault.Arm();
            DWORD right = row.onNote ? note : db.handle, wrong = row.onNote ? db.handle : note;
            std::vector<DWORD> seen{row.invoke(wrong), row.invoke(right), row.invoke(right)};
            EXPECT_EQ(seen, row.expected);
        },
        kInjected);
    EXPECT_EQ(number, 7.0);
    EXPECT_EQ(time.Innards[1], 2u);
    NSFNoteClose(note);
}

TEST_F(Injection, CallsAreCounted) {
    DWORD before = NSTANDIN_CallCount("OSLoadString");
    char buf[64];
    OSLoadString(NULLHANDLE, ERR_ITEM_NOT_FOUND, buf, sizeof buf);
    OSLoadString(NULLHANDLE, 0x4222, buf, sizeof buf); // high bits are masked
    EXPECT_STREQ(buf, "Note item not found");
    EXPECT_EQ(NSTANDIN_CallCount("OSLoadString"), before + 2);
    OSLoadString(NULLHANDLE, 0x1234, buf, sizeof buf);
    EXPECT_STREQ(buf, "Unknown status 0x1234");
    EXPECT_EQ(OSLoadString(NULLHANDLE, ERR_SI_DB_BUSY, buf, 9), 8);
    EXPECT_STREQ(buf, "Database");
}

TEST_F(Injection, TheEnvironmentFormInjectsAndLogsCallsInAnotherProcess) {
    std::string log = Root() + "/calls.log", db = Root() + "/env-injected.nsf";
    std::remove(log.c_str()); // the log and database of a run before this one in the same process
    std::remove(db.c_str());
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"NSTANDIN_INJECT", "NSFDbCreate:ENV-OTHER=0x3E07;NSFDbOpen:env-injected=549@1"}, {"NSTANDIN_CALLLOG", log}};
    const auto create = [&](const std::string &path) {
        return dominotest::Run({ProgramDir() + "/nsfctl", "create", path}, environment);
    };
    EXPECT_EQ(create(db), 0); // the open after the create is the first match: it passes
    EXPECT_EQ(create(Root() + "/env-other.nsf"), 2);
    std::remove(db.c_str());
    EXPECT_EQ(create(db), 0); // each process counts anew
    std::ifstream in(log);
    std::string pid, tid, call, status, creates, opens;
    while (in >> pid >> tid >> call >> status) {
        if (call == "NSFDbCreate")
            creates += status + " ";
        if (call == "NSFDbOpen")
            opens += status + " ";
    }
    EXPECT_EQ(creates, "0 15879 0 ");
    EXPECT_EQ(opens, "0 0 ");
}

// The n-th call of the sequence fails whatever function it is, beside the named injections (looked at first, and
// counted in the sequence like any call); placed by function instead, the n-th call of that function; the sequence
// starts over at a reset, and a clear disarms it.
TEST_F(Injection, TheNthCallOfTheSequenceFailsWhateverItsFunction) {
    const std::string names = NewDatabase("nth-names"), config = NewDatabase("nth-RURizi");
    constexpr STATUS kNth = ERR_SI_DB_IO, kNamed = 0x0222;
    const struct Row {
        const char *function;         // the calls of this function place it; null: the sequence of all calls
        DWORD n, count;               // n: the place in the sequence, or the occurrence of the function
        bool named;                   // NSFDbOpen of the configuration also fails by name
        std::vector<STATUS> expected; // OSMemAlloc, NSFDbOpen names, OSMemAlloc, NSFDbOpen config, OSMemAlloc
        std::string firstFailed;      // the first call the n-th injection failed
    } rows[] = {
        {nullptr, 1, 1, false, {kNth, 0, 0, 0, 0}, "OSMemAlloc"},
        {nullptr, 2, 1, false, {0, kNth, 0, 0, 0}, "NSFDbOpen"},
        {nullptr, 3, 2, false, {0, 0, kNth, kNth, 0}, "OSMemAlloc"},
        {nullptr, 2, 0, false, {0, kNth, kNth, kNth, kNth}, "NSFDbOpen"},
        {nullptr, 6, 1, false, {0, 0, 0, 0, 0}, ""},
        {nullptr, 4, 2, true, {0, 0, 0, kNamed, kNth}, "OSMemAlloc"},
        {nullptr, 0, 1, true, {0, 0, 0, kNamed, 0}, ""},
        {"OSMemAlloc", 2, 1, false, {0, 0, kNth, 0, 0}, "OSMemAlloc"},
        {"NSFDbOpen", 2, 0, false, {0, 0, 0, kNth, kNth}, "NSFDbOpen"},
        {"NSFDbOpen", 1, 2, false, {0, kNth, kNth, 0, 0}, "NSFDbOpen"},
        {"NSFDbOpen", 3, 1, false, {0, 0, 0, 0, 0}, ""},
        {"OSMemAlloc", 0, 0, false, {0, 0, 0, 0, 0}, ""},
        // A call a named injection answers still counts as an occurrence.
        {"NSFDbOpen", 2, 0, true, {0, 0, 0, kNamed, kNth}, "OSMemAlloc"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE((row.function ? std::string(row.function) + " #" : std::string("n ")) + std::to_string(row.n) +
                     " x" + std::to_string(row.count) + (row.named ? " + named" : ""));
        NSTANDIN_ClearInjections();
        NSTANDIN_ResetCallSequence();
        if (row.named)
            NSTANDIN_Inject("NSFDbOpen", "nth-rurizi", kNamed, 0, 1);
        if (row.function)
            NSTANDIN_InjectAtCall(row.function, row.n, kNth, row.count);
        else
            NSTANDIN_InjectNth(row.n, kNth, row.count);
        std::vector<STATUS> seen;
        std::vector<DHANDLE> blocks;
        std::vector<DBHANDLE> dbs;
        for (int i = 0; i < 5; ++i) {
            if (i % 2 == 0) {
                blocks.push_back(NULLHANDLE);
                seen.push_back(OSMemAlloc(0, 16, &blocks.back()));
            } else {
                dbs.push_back(NULLHANDLE);
                seen.push_back(NSFDbOpen((i == 1 ? names : config).c_str(), &dbs.back()));
            }
        }
        EXPECT_EQ(seen, row.expected);
        EXPECT_EQ(NSTANDIN_CallSequence(), 5u);
        char first[32] = "stale";
        EXPECT_EQ(NSTANDIN_NthFailedCall(first, sizeof first), row.firstFailed.size());
        EXPECT_EQ(first, row.firstFailed);
        // The calls it failed, counted by function: the memory calls stand at 0, 2 and 4.
        DWORD allocations = 0, opens = 0;
        for (size_t i = 0; i < row.expected.size(); ++i)
            (i % 2 == 0 ? allocations : opens) += row.expected[i] == kNth ? 1 : 0;
        EXPECT_EQ(NSTANDIN_NthFailedCount("OSMemAlloc"), allocations);
        EXPECT_EQ(NSTANDIN_NthFailedCount("NSFDbOpen"), opens);
        NSTANDIN_ClearInjections();
        for (DHANDLE block : blocks) {
            if (block != NULLHANDLE) {
                EXPECT_EQ(OSMemFree(block), NOERROR);
            }
        }
        for (DBHANDLE db : dbs) {
            if (db != NULLHANDLE) {
                EXPECT_EQ(NSFDbClose(db), NOERROR);
            }
        }
    }
    // A reset starts the sequence over and disarms its injection.
    NSTANDIN_InjectNth(1, kNth, 0);
    NSTANDIN_ResetCallSequence();
    DHANDLE block = NULLHANDLE;
    EXPECT_EQ(OSMemAlloc(0, 16, &block), NOERROR);
    EXPECT_EQ(NSTANDIN_CallSequence(), 1u);
    EXPECT_EQ(OSMemFree(block), NOERROR);
    NSTANDIN_InjectAtCall("OSMemAlloc", 1, kNth, 0);
    NSTANDIN_ResetCallSequence();
    EXPECT_EQ(OSMemAlloc(0, 16, &block), NOERROR);
    EXPECT_EQ(OSMemFree(block), NOERROR);
    // The name is cut to the room given.
    NSTANDIN_ResetCallSequence();
    NSTANDIN_InjectNth(1, kNth, 1);
    EXPECT_EQ(OSMemAlloc(0, 16, &block), kNth);
    char cut[4] = "xyz";
    EXPECT_EQ(NSTANDIN_NthFailedCall(cut, sizeof cut), std::strlen("OSMemAlloc"));
    EXPECT_STREQ(cut, "OSM");
}

// Another process takes the n-th injection from its environment, and counts its own sequence from its start.
TEST_F(Injection, TheEnvironmentFormFailsTheNthCallOfAnotherProcess) {
    const std::string log = Root() + "/nth-calls.log";
    const std::string db = Root() + "/env-nth.nsf";
    const struct Row {
        const char *spec;
        int failed; // calls of the process answered 549
    } rows[] = {{"2=549", 1}, {"0=549", 0}, {"2=nope", 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.spec);
        std::remove(log.c_str());
        std::remove(db.c_str());
        dominotest::Run({ProgramDir() + "/nsfctl", "create", db},
                        {{"NSTANDIN_INJECTNTH", row.spec}, {"NSTANDIN_CALLLOG", log}});
        std::ifstream in(log);
        std::string pid, tid, call, status;
        int failed = 0;
        std::string firstCall;
        while (in >> pid >> tid >> call >> status) {
            if (firstCall.empty())
                firstCall = call;
            failed += status == "549" ? 1 : 0;
        }
        EXPECT_FALSE(firstCall.empty());
        EXPECT_EQ(failed, row.failed);
        std::remove(db.c_str());
    }
}

// Each kind of handle is counted where it is made and where it is freed; a compiled formula counts as a search, not
// as memory, and an item's value block, which its note frees, not at all.
TEST_F(Injection, OpenHandlesAreCountedByKind) {
    const auto open = [] {
        NSTANDIN_OPENHANDLES counts{};
        NSTANDIN_OpenHandles(&counts);
        return std::vector<DWORD>{counts.databases, counts.notes,           counts.memory,       counts.searches,
                                  counts.idTables,  counts.mimeDirectories, counts.registrations};
    };
    const auto plus = [](std::vector<DWORD> counts, std::initializer_list<std::pair<size_t, DWORD>> changes) {
        for (const auto &[kind, more] : changes)
            counts[kind] += more;
        return counts;
    };
    enum { kDb, kNote, kMemory, kSearch, kIdTable };
    const std::vector<DWORD> before = open();
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(NewDatabase("handles").c_str(), &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(NSFItemSetText(note, "Subject", "text", 4), NOERROR);
    DHANDLE block = NULLHANDLE, table = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(0, 8, &block), NOERROR);
    ASSERT_EQ(IDCreateTable(sizeof(NOTEID), &table), NOERROR);
    FORMULAHANDLE formula = NULLHANDLE;
    WORD length = 0;
    STATUS error = NOERROR;
    const char *text = "SELECT Form = \"Memo\"";
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)), &formula, &length, &error,
                                nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    EXPECT_EQ(open(), plus(before, {{kDb, 1}, {kNote, 1}, {kMemory, 1}, {kSearch, 1}, {kIdTable, 1}}));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    ASSERT_EQ(NSFItemInfo(note, "Subject", 7, &item, &type, &value, &valueLength), NOERROR);
    EXPECT_NE(value.pool, NULLHANDLE);
    EXPECT_EQ(open(), plus(before, {{kDb, 1}, {kNote, 1}, {kMemory, 1}, {kSearch, 1}, {kIdTable, 1}}));
    EXPECT_EQ(NSFNoteClose(note), NOERROR);
    EXPECT_EQ(open(), plus(before, {{kDb, 1}, {kMemory, 1}, {kSearch, 1}, {kIdTable, 1}}));
    EXPECT_EQ(OSMemFree(formula), NOERROR);
    EXPECT_EQ(OSMemFree(block), NOERROR);
    EXPECT_EQ(IDDestroyTable(table), NOERROR);
    EXPECT_EQ(open(), plus(before, {{kDb, 1}}));
    EXPECT_EQ(NSFDbClose(db), NOERROR);
    EXPECT_EQ(open(), before);
}

// NotesTerm closes every handle; what it found open stays readable, for a program run in the test process.
// A free that an injection refused keeps its handle open; the test that failed it gives back each one still open, as
// the free would have closed it, and no other handle.
TEST_F(Injection, HandlesWhoseFreeWasRefusedAreGivenBack) {
    NSTANDIN_CloseRefusedFrees(); // what another fixture's test left
    DBHANDLE db = NULLHANDLE, other = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(NewDatabase("refused").c_str(), &db), NOERROR);
    ASSERT_EQ(NSFDbOpen(NewDatabase("other").c_str(), &other), NOERROR);
    NOTEHANDLE note = NULLHANDLE, closed = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db, &closed), NOERROR);
    DHANDLE block = NULLHANDLE, table = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(0, 8, &block), NOERROR);
    ASSERT_EQ(IDCreateTable(sizeof(NOTEID), &table), NOERROR);
    for (const char *free : {"NSFNoteClose", "NSFDbClose", "OSMemFree", "IDDestroyTable"})
        NSTANDIN_Inject(free, nullptr, ERR_SI_DB_IO, 0, std::string(free) == "NSFNoteClose" ? 2 : 1);
    EXPECT_EQ(NSFNoteClose(closed), ERR_SI_DB_IO);
    EXPECT_EQ(NSFNoteClose(note), ERR_SI_DB_IO);
    EXPECT_EQ(NSFNoteClose(closed), NOERROR); // closed in the end: nothing to give back
    EXPECT_EQ(NSFDbClose(db), ERR_SI_DB_IO);
    EXPECT_EQ(OSMemFree(block), ERR_SI_DB_IO);
    EXPECT_EQ(IDDestroyTable(table), ERR_SI_DB_IO);
    EXPECT_EQ(NSFDbClose(NULLHANDLE), ERR_SI_INVALID_HANDLE); // refused for its handle, not by an injection
    EXPECT_EQ(NSTANDIN_CloseRefusedFrees(), 4u);
    EXPECT_EQ(NSFNoteClose(note), ERR_SI_INVALID_HANDLE);
    EXPECT_EQ(NSFDbClose(db), ERR_SI_INVALID_HANDLE);
    EXPECT_EQ(OSMemFree(block), ERR_SI_INVALID_HANDLE);
    EXPECT_EQ(IDDestroyTable(table), ERR_SI_INVALID_HANDLE);
    EXPECT_EQ(NSTANDIN_CloseRefusedFrees(), 0u);
    EXPECT_EQ(NSFDbClose(other), NOERROR);
}

TEST_F(Injection, NotesTermTellsWhatItFoundOpen) {
    NSTANDIN_OPENHANDLES before{}, open{};
    NSTANDIN_OpenHandles(&before); // what earlier tests left
    const DWORD terms = NSTANDIN_OpenHandlesAtTerm(nullptr);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(NewDatabase("left").c_str(), &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NotesTerm();
    EXPECT_EQ(NSTANDIN_OpenHandlesAtTerm(&open), terms + 1);
    EXPECT_EQ(open.databases, before.databases + 1);
    EXPECT_EQ(open.notes, before.notes + 1);
    EXPECT_EQ(open.memory, before.memory);
    NSTANDIN_OpenHandles(&open);
    EXPECT_EQ(open.databases, 0u) << "closed by NotesTerm";
    NotesTerm();
    EXPECT_EQ(NSTANDIN_OpenHandlesAtTerm(&open), terms + 2);
    EXPECT_EQ(open.databases, 0u) << "the last NotesTerm found nothing";
}

TEST_F(Injection, ClockBuildVersionAndDateSeparator) {
    NSTANDIN_SetClock(1, 280890000); // 1978-11-26 01:00:00 UTC
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    EXPECT_EQ(now.Innards[1], 2443839u);
    EXPECT_EQ(now.Innards[0], 360000u);
    NSTANDIN_SetClock(2, 3600);
    OSCurrentTIMEDATE(&now);
    TIMEDATE real{};
    NSTANDIN_SetClock(0, 0);
    OSCurrentTIMEDATE(&real);
    LONG shift = TimeDateDifference(&now, &real);
    EXPECT_GE(shift, 3598);
    EXPECT_LE(shift, 3600);
    EXPECT_EQ(TimeDateCompare(&now, &real), 1);

    Db db(NewDatabase("version"));
    BUILDVERSION version{};
    ASSERT_EQ(NSFDbGetMajMinVersion(db.handle, &version), NOERROR);
    EXPECT_EQ(version.MajorVersion * 100 + version.MinorVersion * 10 + version.MaintenanceVersion, 853);
    NSTANDIN_SetBuildVersion(9, 0, 1);
    ASSERT_EQ(NSFDbGetMajMinVersion(db.handle, &version), NOERROR);
    EXPECT_EQ(version.MajorVersion * 100 + version.MinorVersion * 10 + version.MaintenanceVersion, 901);

    NSTANDIN_SetDateSeparator(".");
    INTLFORMAT intl{};
    OSGetIntlSettings(&intl, sizeof intl);
    EXPECT_STREQ(intl.DateSep, ".");
    EXPECT_EQ(intl.Flags, INTL_24HOUR | INTL_ZERO_PAD);
}

} // namespace
