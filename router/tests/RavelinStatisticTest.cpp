// Tests of the hourly server statistics: the note of this server and hour is created and then raised, a new hour or
// day gets a new note, other servers' notes are never touched, concurrent recordings lose no count, and every failure
// reaches the caller with the message of the step that failed.
#include "router/RavelinStatistic.h"

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/DominoApiTools.h"
#include "common/FormulaSearch.h"
#include "common/NsfNote.h"

#include "RouterTestData.h"
#include "tests/support/FaultTable.h"

namespace {

// 2026-12-17 10:30:00 UTC and neighbours, on the stand-in's fixed clock.
constexpr long long kHalfPastTen = 1797503400;
constexpr long long kHour = 3600;

// The index of a name is its StatisticKind, so Add(1) raises "incoming", Add(0) "scanned" and
// Add(5) "marked_spam". A change in the order here breaks the kinds the tests pass as plain
// numbers.
const std::vector<std::string> kCounterNames = {
    "scanned",     "incoming",        "identified_spam", "identified_language", "identified_infected",
    "marked_spam", "marked_infected", "marked_language", "sender_filter",       "id_sender_filter"};

// Turns the outcome of one Add into a string that can be compared. Only RavelinStatisticError is
// caught, so an exception of another type leaves the helper and fails the test.
std::wstring AddError(RavelinStatistic &statistic, StatisticKind kind) {
    try {
        statistic.Add(kind);
    } catch (RavelinStatistic::RavelinStatisticError error) {
        return error.Message();
    }
    // A visible marker instead of an empty string, so that an Add that went through shows clearly
    // in the failed comparison.
    return L"<no error>";
}

// What a test reads back from a statistic note.
struct StatisticNote {
    std::map<std::string, WORD> itemTypes; // every item but the stand-in's own "$" items
    // Holds just the counters stored as numbers. An absent counter has no entry rather than a 0,
    // so comparing whole maps also shows that no further counter was written.
    std::map<std::string, double> counters;
    std::wstring form, type, serverName, summarized;
};

// The tests share one database on disk, so each starts by deleting the statistic notes left in it
// and by fixing the clock. The clock decides which hour's note an event belongs to; without it a
// test that ran across a full hour would find two notes.
class RavelinStatisticTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = router_test::DataDirectory() + "/RURizi.zor";
        RemoveStatisticNotes();
        NSTANDIN_SetClock(1, kHalfPastTen);
    }
    // Runs after a failed assertion too, so a fault still armed or a moved clock does not reach
    // the next test.
    void TearDown() override {
        NSTANDIN_ClearInjections();
        NSTANDIN_SetClock(0, 0);
    }

    // Leaves the rest of RURizi.zor (configuration, profiles) as the installation made it.
    void RemoveStatisticNotes() const {
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(path_.c_str(), &db), NOERROR);
        // The search has finished and its ids are copied out before the first deletion, so no note
        // is deleted while the search is still walking the database.
        for (NOTEID id : StatisticNotes())
            EXPECT_EQ(NSFNoteDelete(db, id, 0), NOERROR);
        NSFDbClose(db);
    }

    // The statistic notes of the database in note-id order.
    static std::vector<NOTEID> StatisticNotes() {
        // The tests rely on the order of the ids as the order of creation: notes[1] is the second
        // note made. The formula names no server, so notes of other servers are returned as well.
        FormulaSearch search("RURizi.zor", "SELECT Form=\"Statistic\"");
        search.Execute();
        return search.GetNoteIds();
    }

    // Opens the database and the note anew, so the result is what was stored and not the state of
    // a handle used for writing.
    StatisticNote Read(NOTEID id) const {
        DBHANDLE db = NULLHANDLE;
        NOTEHANDLE handle = NULLHANDLE;
        StatisticNote result;
        EXPECT_EQ(NSFDbOpen(path_.c_str(), &db), NOERROR);
        EXPECT_EQ(NSFNoteOpen(db, id, 0, &handle), NOERROR);
        std::vector<test_support::TypedItem> items;
        test_support::ReadItems(handle, items);
        for (const test_support::TypedItem &item : items) {
            if (!item.name.empty() && item.name[0] != '$')
                result.itemTypes[item.name] = item.type;
        }
        // The wrapper only reads through the handle; the note is still closed by hand below,
        // before its database.
        NsfNote note(handle);
        // The type is checked first because a counter may hold text, as one test arranges. Such an
        // item appears in itemTypes but not in counters.
        for (const auto &name : kCounterNames)
            if (result.itemTypes.count(name) != 0 && result.itemTypes[name] == TYPE_NUMBER)
                result.counters[name] = note.GetNumberItem(name);
        result.form = note.GetTextItemOrEmpty("Form");
        result.type = note.GetTextItemOrEmpty("Type");
        result.serverName = note.GetTextItemOrEmpty("ServerName");
        result.summarized = note.GetTextItemOrEmpty("summarized");
        NSFNoteClose(handle);
        NSFDbClose(db);
        return result;
    }

    // Stores a statistic note as another writer would: the current clock time as Date, one counter.
    NOTEID Store(const std::string &serverName, const std::string &counter, double value) const {
        DBHANDLE db = NULLHANDLE;
        NOTEHANDLE handle = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(path_.c_str(), &db), NOERROR);
        EXPECT_EQ(NSFNoteCreate(db, &handle), NOERROR);
        NsfNote note(handle);
        note.SetTextItem("Form", "Statistic");
        // Takes the time from the fixed clock, which puts the note in the same hour as an Add that
        // follows without a clock change. Type and summarized are left out, and a note of this
        // kind is still found and raised.
        note.SetTimeItemNow("Date");
        note.SetNumberItem(counter, value);
        note.SetTextItem("ServerName", serverName);
        EXPECT_EQ(NSFNoteUpdate(handle, UPDATE_FORCE), NOERROR);
        // Read after the update, since a new note gets its id when it is stored.
        NOTEID id = 0;
        NSFNoteGetInfo(handle, _NOTE_ID, &id);
        NSFNoteClose(handle);
        NSFDbClose(db);
        return id;
    }

    std::string path_;
};

TEST(RavelinStatisticNames, CounterItemNamesInKindOrder) {
    for (StatisticKind kind = 0; kind < 10; ++kind)
        EXPECT_EQ(RavelinStatistic::CounterItemName(kind), kCounterNames[static_cast<std::size_t>(kind)]);
    std::string first = RavelinStatistic::CounterItemName(1);
    first[0] = 'X';
    EXPECT_EQ(RavelinStatistic::CounterItemName(1), "incoming");
    // The valid kinds run from 0 to 9, so 10 and -1 are the nearest values outside on either side.
    EXPECT_THROW(RavelinStatistic::CounterItemName(10), std::out_of_range);
    EXPECT_THROW(RavelinStatistic::CounterItemName(-1), std::out_of_range);
}

TEST_F(RavelinStatisticTest, FirstEventCreatesTheHourNoteAndLaterEventsRaiseIt) {
    RavelinStatistic statistic(true, "Mail1/Acme");
    // Counting does not depend on this call: other tests record without it, and a statistic
    // constructed with false still refuses events after it.
    statistic.Enable();
    statistic.Add(1);

    auto notes = StatisticNotes();
    ASSERT_EQ(notes.size(), 1u);
    StatisticNote created = Read(notes[0]);
    const std::map<std::string, WORD> expectedItems = {{"Form", TYPE_TEXT},       {"Date", TYPE_TIME},
                                                       {"Type", TYPE_TEXT},       {"incoming", TYPE_NUMBER},
                                                       {"ServerName", TYPE_TEXT}, {"summarized", TYPE_TEXT}};
    // Comparing the whole map shows that the new note has an item for the recorded kind alone,
    // with none for the other nine counters.
    EXPECT_EQ(created.itemTypes, expectedItems);
    EXPECT_EQ(created.form, L"Statistic");
    EXPECT_EQ(created.type, L"Hour");
    EXPECT_EQ(created.serverName, L"Mail1/Acme");
    EXPECT_EQ(created.summarized, L"0");
    EXPECT_EQ(created.counters, (std::map<std::string, double>{{"incoming", 1}}));

    NSTANDIN_SetClock(1, kHalfPastTen + 29 * 60 + 59); // 10:59:59, still the same hour
    statistic.Add(1);
    statistic.Add(0);
    statistic.Add(1);
    notes = StatisticNotes();
    ASSERT_EQ(notes.size(), 1u);
    // The creating event stored incoming as 1 and two more make 3. The note had no scanned item
    // yet, so the single event of kind 0 adds it with 1.
    EXPECT_EQ(Read(notes[0]).counters, (std::map<std::string, double>{{"incoming", 3}, {"scanned", 1}}));
}

TEST_F(RavelinStatisticTest, NewHourOrDayGetsANewNoteAndTheOldOneStaysAsItWas) {
    RavelinStatistic statistic(true, "Mail1/Acme");
    statistic.Add(1);
    const NOTEID tenOClock = StatisticNotes().at(0);

    // The steps run in order on one statistic object, and notesAfter is the running total,
    // including the 10 o'clock note made above.
    const struct {
        long long clock;
        std::size_t notesAfter;
    } steps[] = {
        {kHalfPastTen + 30 * 60, 2},        // 11:00:00
        {kHalfPastTen + 31 * 60, 2},        // 11:01:00 raises the 11 o'clock note
        {kHalfPastTen + 24 * kHour, 3},     // the next day at 10:30: same hour, other date
        {kHalfPastTen + 24 * kHour + 1, 3}, // raises the next day's note
    };
    for (const auto &step : steps) {
        NSTANDIN_SetClock(1, step.clock);
        statistic.Add(1);
        EXPECT_EQ(StatisticNotes().size(), step.notesAfter) << step.clock;
    }
    const auto notes = StatisticNotes();
    // One event fell in the first hour and two in each later one, so the counters are 1, 2 and 2.
    // A match on the hour alone would have raised this note to 3 on the next day.
    EXPECT_EQ(Read(tenOClock).counters.at("incoming"), 1);
    EXPECT_EQ(Read(notes[1]).counters.at("incoming"), 2);
    EXPECT_EQ(Read(notes[2]).counters.at("incoming"), 2);
}

TEST_F(RavelinStatisticTest, OnlyThisServersNoteIsSelected) {
    const NOTEID other = Store("Mail2/Acme", "incoming", 41);
    // The name begins with the server name used below, so a match by prefix would raise this note
    // as well.
    const NOTEID prefix = Store("Mail1/Acme2", "incoming", 7);

    const struct {
        std::string serverName;
    } servers[] = {
        {"Mail1/Acme"},
        {""},                       // an empty name is a name of its own
        {"Q\" | Form=\"Statistic"}, // would select every statistic note if put in unquoted
        {"Mail2/Acme\\"},           // a trailing backslash must not swallow the closing quote
    };
    for (const auto &server : servers) {
        RavelinStatistic statistic(true, server.serverName);
        // The first event creates the server's note and the second has to find it again. A name
        // that matched nothing in the search would leave two notes with 1 each instead of one with
        // 2.
        statistic.Add(1);
        statistic.Add(1);
    }
    const auto notes = StatisticNotes();
    // Two stored notes and one for each of the four names give six. The stored ones have the
    // lowest ids, so the note of servers[i] is notes[2 + i].
    ASSERT_EQ(notes.size(), 2 + std::size(servers));
    EXPECT_EQ(Read(other).counters.at("incoming"), 41);
    EXPECT_EQ(Read(prefix).counters.at("incoming"), 7);
    for (std::size_t i = 0; i < std::size(servers); ++i) {
        const StatisticNote note = Read(notes[2 + i]);
        EXPECT_EQ(note.serverName, std::wstring(servers[i].serverName.begin(), servers[i].serverName.end()));
        EXPECT_EQ(note.counters.at("incoming"), 2) << servers[i].serverName;
    }
}

TEST_F(RavelinStatisticTest, OfTwoNotesOfTheHourTheLastFoundIsRaised) {
    const NOTEID first = Store("Mail1/Acme", "incoming", 5);
    // The fraction shows that the event adds to the stored value: 2.5 becomes 3.5, while the note
    // found first keeps its 5.
    const NOTEID second = Store("Mail1/Acme", "incoming", 2.5);
    RavelinStatistic statistic(true, "Mail1/Acme");
    statistic.Add(1);
    EXPECT_EQ(Read(first).counters.at("incoming"), 5);
    EXPECT_EQ(Read(second).counters.at("incoming"), 3.5);
}

// All threads use the same object and start with no note for the hour. Two threads that both found
// none must not both create one, and two raises must not both start from the same stored value.
TEST_F(RavelinStatisticTest, ConcurrentRecordingsLoseNoCountAndMakeOneNote) {
    RavelinStatistic statistic(true, "Mail1/Acme");
    statistic.Enable();
    constexpr int kThreads = 8, kRounds = 15;
    std::vector<std::thread> threads;
    std::vector<std::wstring> failures(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes just its own element of failures, and the elements are read after
            // the joins, so the vector needs no lock. A thread stops at its first failure and
            // keeps that message.
            for (int round = 0; round < kRounds && failures[t].empty(); ++round) {
                try {
                    statistic.Add(1);
                    statistic.Add(0);
                } catch (RavelinStatistic::RavelinStatisticError error) {
                    failures[t] = error.Message();
                }
            }
        });
    for (auto &thread : threads)
        thread.join();
    for (const auto &failure : failures)
        EXPECT_EQ(failure, L"");
    const auto notes = StatisticNotes();
    ASSERT_EQ(notes.size(), 1u);
    // Eight threads with 15 rounds each give 120 for both counters.
    EXPECT_EQ(Read(notes[0]).counters,
              (std::map<std::string, double>{{"incoming", kThreads * kRounds}, {"scanned", kThreads * kRounds}}));
}

TEST_F(RavelinStatisticTest, SwitchedOffRefusesEveryEventWithoutOpeningAnything) {
    RavelinStatistic statistic(false, "Mail1/Acme");
    statistic.Enable();
    // Counted before the events and compared before StatisticNotes, because that helper runs a
    // search of its own on the database.
    const DWORD opens = NSTANDIN_CallCount("NSFDbOpen");
    EXPECT_EQ(AddError(statistic, 1), L"Statistics are not enabled.");
    EXPECT_EQ(AddError(statistic, 0), L"Statistics are not enabled.");
    EXPECT_EQ(NSTANDIN_CallCount("NSFDbOpen"), opens);
    EXPECT_TRUE(StatisticNotes().empty());
}

// Each failing step, on the creation path (no note yet) or the raise path (a note with incoming 1): the message, what
// was stored, and that the next event of the hour then finds or creates the one note.
TEST_F(RavelinStatisticTest, EveryFailureGivesTheMessageOfItsStep) {
    // The same status is handed to RunFaultTable below, so its text is what the expected messages
    // carry.
    const STATUS kStatus = ERR_SI_DB_IO;
    const std::wstring text = DominoApiTools::GetStatusText(kStatus);
    const std::wstring add = L"Could not update or create statisticsnote: ";
    // Add works with two nested connections. A failure of the outer one gives this message alone;
    // a failure of the inner one, opened to create or raise the note, gives the general prefix
    // followed by createDb or raiseDb.
    const std::wstring addDb = L"Could not update or create statisticsnote - could not open database connection: ";
    const std::wstring open = L"Could not open the database: RURizi.zor: " + text + L".";
    const std::wstring close = L"Could not close connection to the database: " + text + L".";
    const std::wstring createDb = L"Could not add items to new note - could not open database: ";
    const std::wstring raiseDb = L"Could not update statistical note - could not open database: ";
    const struct {
        bool existing;
        // The number in a fault is how many calls pass before the failure. For NSFDbOpen, 0 hits
        // the outer connection and 1 the inner. For NSFDbClose it is the reverse, as the inner
        // connection closes first.
        test_support::Fault fault;
        std::wstring message;
        std::size_t notes; // statistic notes after the failure
        // A failure up to and including NSFNoteUpdate leaves the old state: no note, or incoming
        // 1. A failure while closing comes after the store, so Add reports an error although the
        // event is counted: 1 on creation, 2 on a raise.
        double incoming;   // their counter after the failure
    } cases[] = {
        {false, {"NSFDbOpen"}, addDb + open, 0, 0},
        {false, {"NSFFormulaCompile"}, add + L"Could not compile formula for statistical note search: " + text, 0, 0},
        {false, {"NSFSearch"}, add + L"Search for statistical notes failed: " + text, 0, 0},
        {false, {"NSFDbOpen", nullptr, 1}, add + createDb + open, 0, 0},
        {false, {"NSFNoteCreate"}, add + L"Could not create new statistical note: " + text, 0, 0},
        {false, {"NSFItemSetText"}, add + L"Could not add items to new note: " + text, 0, 0},
        {false, {"NSFItemSetTime"}, add + L"Could not add items to new note: " + text, 0, 0},
        {false, {"NSFItemSetNumber"}, add + L"Could not add items to new note: " + text, 0, 0},
        {false, {"NSFNoteUpdate"}, add + L"Could not update newly created note: " + text, 0, 0},
        {false, {"NSFNoteClose"}, add + L"Could not close newly created note: " + text, 1, 1},
        {false, {"NSFDbClose"}, add + createDb + close, 1, 1},
        {false, {"NSFDbClose", nullptr, 1}, addDb + close, 1, 1},
        {true, {"NSFDbOpen", nullptr, 1}, add + raiseDb + open, 1, 1},
        {true, {"NSFNoteOpen"}, add + L"Could not open statistic note", 1, 1},
        {true, {"NSFItemSetNumber"}, add + L"Could not update statistical note: " + text, 1, 1},
        {true, {"NSFNoteUpdate"}, add + L"Could not update statistic note." + text, 1, 1},
        {true, {"NSFNoteClose"}, add + L"Could not close statistic note: " + text, 1, 2},
        {true, {"NSFDbClose"}, add + raiseDb + close, 1, 2},
        {true, {"NSFDbClose", nullptr, 1}, addDb + close, 1, 2},
    };
    test_support::RunFaultTable(
        cases,
        [&](const auto &c, const test_support::FaultSwitch &fault) {
            SCOPED_TRACE(c.existing ? "raise" : "create");
            // Every row starts without a note, whatever the row before it left behind.
            RemoveStatisticNotes();
            RavelinStatistic statistic(true, "Mail1/Acme");
            if (c.existing)
                statistic.Add(1);
            // Armed after the preparing Add, so that its calls are neither failed nor counted
            // towards the fault's position.
            fault.Arm();
            EXPECT_EQ(AddError(statistic, 1), c.message);
            // The reading helpers below make the same API calls, so the fault has to be gone
            // before they run.
            fault.Clear();

            auto notes = StatisticNotes();
            ASSERT_EQ(notes.size(), c.notes);
            if (c.notes == 1) {
                EXPECT_EQ(Read(notes[0]).counters.at("incoming"), c.incoming);
            }
            // The same object records again after its failure. With no note it creates one with 1;
            // after a failed close on a raise it goes from 2 to 3.
            statistic.Add(1);
            notes = StatisticNotes();
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(Read(notes[0]).counters.at("incoming"), c.incoming + 1);
        },
        kStatus);
}

TEST_F(RavelinStatisticTest, ACounterHoldingTextIsReportedAndKeptWhileOtherCountersStillRise) {
    RavelinStatistic statistic(true, "Mail1/Acme");
    statistic.Add(0);
    const NOTEID id = StatisticNotes().at(0);
    {
        DBHANDLE db = NULLHANDLE;
        NOTEHANDLE handle = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(path_.c_str(), &db), NOERROR);
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &handle), NOERROR);
        // Both wrappers work on the one open note, and the changes reach the database with the
        // NSFNoteUpdate that follows.
        NsfNote(handle).SetTextItem("incoming", "many");
        NsfNote(handle).SetTextItem("marked_spam", "");
        ASSERT_EQ(NSFNoteUpdate(handle, UPDATE_FORCE), NOERROR);
        NSFNoteClose(handle);
        NSFDbClose(db);
    }
    // The second round shows that the refused event left the text in place: had it been replaced
    // by a number, this event would have been counted without an error.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(
            AddError(statistic, 1),
            L"Could not update or create statisticsnote: Could not update statistical note: Item is not type Number.");
    statistic.Add(0);
    statistic.Add(5); // present with an empty value: counts as 0
    StatisticNote note = Read(id);
    EXPECT_EQ(note.itemTypes.at("incoming"), TYPE_TEXT);
    EXPECT_EQ(note.counters.at("scanned"), 2);
    // Read lists numeric items only, so this also shows that the empty text was replaced by the
    // number 1.
    EXPECT_EQ(note.counters.at("marked_spam"), 1);
}

} // namespace
