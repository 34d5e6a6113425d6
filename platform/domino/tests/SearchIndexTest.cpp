/* SearchIndexTest.cpp - searches that take their notes from the item-value index pass exactly the notes, in
 * the same order, that reading every note passes: formulas with and without usable terms, text lists, letter
 * case, numbers, times (across a change of the zone's offset too), deleted notes, and notes deleted, changed and
 * added by the callback. A database written by the previous version opens, searches and dumps as before. */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"
#include "tests/support/TypedItems.h"

using namespace dominotest;
using namespace test_support;

namespace {

// A new note of the class with the items appended as they are (a name may come twice).
NOTEID Store(DBHANDLE db, const std::vector<TypedItem> &items, WORD noteClass = NOTE_CLASS_DOCUMENT) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    for (const TypedItem &item : items)
        EXPECT_EQ(AppendItem(note, item), NOERROR) << item.name;
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
}

FORMULAHANDLE Compile(const std::string &text) {
    FORMULAHANDLE formula = NULLHANDLE;
    WORD length = 0, line = 0, column = 0, offset = 0, width = 0;
    STATUS error = 0;
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &formula, &length, &error,
                                &line, &column, &offset, &width),
              NOERROR)
        << text;
    return formula;
}

using Callback = std::function<void(DBHANDLE, NOTEID)>;

// The ids a search passes; by the index or, with index false, by reading every note.
std::vector<NOTEID> Search(DBHANDLE db, const std::string &text, bool index, WORD mask = NOTE_CLASS_DOCUMENT,
                           const Callback &each = nullptr) {
    struct Context {
        DBHANDLE db;
        std::vector<NOTEID> ids;
        const Callback *each;
    } context{db, {}, &each};
    FORMULAHANDLE formula = text.empty() ? NULLHANDLE : Compile(text);
    NSTANDIN_SetSearchIndex(index);
    STATUS status = NSFSearch(
        db, formula, nullptr, 0, mask, nullptr,
        [](void *param, SEARCH_MATCH *match, ITEM_TABLE *) -> STATUS {
            auto *c = static_cast<Context *>(param);
            c->ids.push_back(match->ID.NoteID);
            if (*c->each)
                (*c->each)(c->db, match->ID.NoteID);
            return NOERROR;
        },
        &context, nullptr);
    NSTANDIN_SetSearchIndex(TRUE);
    EXPECT_EQ(status, NOERROR) << text;
    if (formula)
        OSMemFree(formula);
    return context.ids;
}

// Changes an item's stored value behind the index's back, as no writer of the stand-in would.
void ChangeBehindTheIndex(const std::string &path, NOTEID id, const char *name, const std::string &bytes) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt *update = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "UPDATE items SET value=? WHERE note_id=? AND name_key=lower(?)", -1, &update, nullptr),
        SQLITE_OK);
    sqlite3_bind_blob(update, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(update, 2, id);
    sqlite3_bind_text(update, 3, name, -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_finalize(update);
    sqlite3_close(db);
}

class SearchIndex : public ::testing::Test {
protected:
    void SetUp() override { NSTANDIN_SetClock(1, 1797417000); } // 2026-12-16 10:30 UTC
    void TearDown() override { NSTANDIN_SetClock(0, 0); }
};

TEST_F(SearchIndex, FindsWhatReadingEveryNoteFinds) {
    const std::string path = NewDatabase("index");
    Db db(path);
    const TIMEDATE earlier = Utc(2026, 12, 16, 9, 59, 0), thisHour = Utc(2026, 12, 16, 10, 5, 0);
    const TIMEDATE yesterday = Utc(2026, 12, 15, 10, 5, 0);
    auto statistic = [&](const char *form, const char *server, const TIMEDATE &date) {
        return Store(
            db.handle,
            {{"Form", TYPE_TEXT, form}, {"ServerName", TYPE_TEXT, server}, {"Date", TYPE_TIME, TimeValue(date)}});
    };
    const NOTEID current = statistic("Statistic", "Mail1/Acme", thisHour);
    statistic("Statistic", "Mail1/Acme", earlier);
    statistic("Statistic", "Mail2/Acme", Utc(2026, 12, 16, 10, 10, 0));
    statistic("Statistic", "Mail1/Acme", yesterday);
    statistic("statistic", "Mail1/Acme", Utc(2026, 12, 16, 10, 20, 0));
    const NOTEID gone = statistic("Statistic", "Mail1/Acme", Utc(2026, 12, 16, 10, 25, 0));
    Store(db.handle, {{"Form", TYPE_TEXT, "rvProfile"},
                      {"REPLICAID", TYPE_TEXT, "000000010000002A"},
                      {"Tags", TYPE_TEXT_LIST, TextListValue({"a", "B", "c", "a"})}});
    Store(db.handle, {{"Form", TYPE_TEXT, "RVPROFILE"},
                      {"REPLICAID", TYPE_TEXT, "000000010000002B"},
                      {"Tags", TYPE_TEXT_LIST, TextListValue({"b"})}});
    Store(db.handle, {{"Form", TYPE_TEXT, "Memo"},
                      {"Count", TYPE_NUMBER, NumberValue(5)},
                      {"Subject", TYPE_RFC822_TEXT, Rfc822Value("", "Subject", ": ", "hello")}});
    Store(db.handle, {{"Form", TYPE_TEXT, "Memo"}, {"Count", TYPE_TEXT, "5"}, {"Subject", TYPE_TEXT, "Hello"}});
    Store(db.handle,
          {{"Form", TYPE_TEXT_LIST, TextListValue({"Memo", "Statistic"})}, {"Count", TYPE_NUMBER, NumberValue(-0.0)}});
    Store(db.handle,
          {{"Form", TYPE_TEXT, "Statistic"}, {"Date", TYPE_TEXT, "today"}, {"Count", TYPE_NUMBER, NumberValue(0)}});
    Store(db.handle, {{"Form", TYPE_TEXT, std::string(300, 'x')}, {"Form", TYPE_TEXT, "Statistic"}});
    Store(db.handle, {{"Subject", TYPE_TEXT, "no form"}});
    Store(db.handle, {{"Form", TYPE_TEXT, "Statistic"}}, NOTE_CLASS_FORM);
    NOTEHANDLE profile = NULLHANDLE;
    ASSERT_EQ(NSFProfileOpen(db.handle, "rvcounters", 10, nullptr, 0, TRUE, &profile), NOERROR);
    ASSERT_EQ(NSFItemSetText(profile, "Form", "Statistic", 9), NOERROR);
    ASSERT_EQ(NSFProfileUpdate(profile, "rvcounters", 10, nullptr, 0), NOERROR);
    NSFNoteClose(profile);

    // The ghosts' stored items match the terms of most rows while their index rows say otherwise, so a row whose
    // search uses the index does not see them, and a row without a usable term does.
    enum Ghosts { kNone = 0, kStatistic = 1, kProfile = 2, kBoth = 3 };
    struct Row {
        std::string formula;
        bool indexed;
        int ghosts; // the ghosts reading every note finds
        WORD mask = NOTE_CLASS_DOCUMENT;
    };
    const Row rows[] = {
        {R"(SELECT Form="Statistic" & @Date(Date)=@Date(@Now) & @Hour(Date)=@Hour(@Now) & ServerName="Mail1/Acme")",
         true, kStatistic},
        {R"(SELECT Form="Statistic" & @Date(Date)=@Date(@Now))", true, kStatistic},
        {R"(SELECT @Date(@Now)=@Date(Date) & Form="Statistic")", true, kStatistic},
        {R"(SELECT @LowerCase(Form) = "rvprofile" & REPLICAID="000000010000002A")", true, kProfile},
        {R"(SELECT @LowerCase(Form) = "rvprofile")", true, kProfile},
        {R"(SELECT @UpperCase(Form) = "STATISTIC")", true, kStatistic},
        {R"(SELECT Form = "Statistic")", true, kStatistic},
        {R"(SELECT "Statistic" = Form)", true, kStatistic},
        {R"(SELECT Form = "Statistic")", true, kStatistic, NOTE_CLASS_DOCUMENT | NOTE_CLASS_FORM},
        {R"(SELECT Form = "Statistic")", true, kNone, NOTE_CLASS_FORM},
        {R"(SELECT Tags = "b")", true, kStatistic},
        {R"(SELECT Count = 5)", true, kStatistic},
        {R"(SELECT Count = 0)", true, kNone},
        {R"(SELECT Subject = "hello")", true, kStatistic},
        {R"(SELECT (ServerName = "Mail2/Acme") & @Date(Date) = @Date(@Now))", true, kNone},
        {R"(SELECT Form = "RvProfile" | Form = "Statistic")", false, kBoth},
        {R"(SELECT !(Form = "Memo"))", false, kBoth},
        {R"(SELECT @Hour(Date) = @Hour(@Now))", false, kBoth}, // yesterday at this hour, too
        {R"(SELECT Form = "")", false, kNone},
        {"SELECT Form = \"" + std::string(300, 'x') + "\"", false, kNone},
        {"SELECT @All", false, kBoth},
        {"", false, kBoth},
    };
    for (const Row &row : rows) // the first searches index the names they ask for
        Search(db.handle, row.formula, true, row.mask);
    ASSERT_EQ(NSFNoteDelete(db.handle, gone, 0), NOERROR);
    const std::vector<TypedItem> decoys = {
        {"Form", TYPE_TEXT, "x"},      {"ServerName", TYPE_TEXT, "x"}, {"Date", TYPE_TIME, TimeValue(yesterday)},
        {"REPLICAID", TYPE_TEXT, "x"}, {"Tags", TYPE_TEXT, "x"},       {"Count", TYPE_NUMBER, NumberValue(1)},
        {"Subject", TYPE_TEXT, "x"}};
    const NOTEID ghosts[] = {Store(db.handle, decoys), Store(db.handle, decoys)};
    for (const TypedItem &item : std::vector<TypedItem>{{"Form", TYPE_TEXT, "Statistic"},
                                                        {"ServerName", TYPE_TEXT, "Mail1/Acme"},
                                                        {"Date", TYPE_TIME, TimeValue(Utc(2026, 12, 16, 10, 15, 0))},
                                                        {"Tags", TYPE_TEXT, "b"},
                                                        {"Count", TYPE_NUMBER, NumberValue(5)},
                                                        {"Subject", TYPE_TEXT, "hello"}})
        ChangeBehindTheIndex(path, ghosts[0], item.name.c_str(), item.value);
    ChangeBehindTheIndex(path, ghosts[1], "Form", "RvProfile");
    ChangeBehindTheIndex(path, ghosts[1], "REPLICAID", "000000010000002A");

    for (const Row &row : rows) {
        std::vector<NOTEID> everyNote = Search(db.handle, row.formula, false, row.mask);
        int seen = 0;
        for (int ghost : {0, 1})
            if (std::find(everyNote.begin(), everyNote.end(), ghosts[ghost]) != everyNote.end())
                seen |= 1 << ghost;
        EXPECT_EQ(seen, row.ghosts) << row.formula;
        if (row.indexed)
            everyNote.erase(std::remove_if(everyNote.begin(), everyNote.end(),
                                           [&](NOTEID id) { return id == ghosts[0] || id == ghosts[1]; }),
                            everyNote.end());
        EXPECT_EQ(Search(db.handle, row.formula, true, row.mask), everyNote) << row.formula;
    }
    EXPECT_EQ(Search(db.handle, rows[0].formula, true), std::vector<NOTEID>{current});
}

// Each search runs on a database of its own, built alike, so what one callback changes the other sees too.
void SetAndUpdate(DBHANDLE db, NOTEID id, const char *name, const std::string &text) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    ASSERT_EQ(NSFItemSetText(note, name, text.data(), static_cast<WORD>(text.size())), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
}

// A search reads again what its callback changed, whether the change lies in the loaded batch, beyond it, or made a
// note a new candidate of the index; a callback that writes more than the process keeps a record of, one that
// writes on every call, and one that writes another database only all see the same as reading every note.
TEST_F(SearchIndex, ACallbackThatDeletesChangesAndAddsNotesSeesTheSameInBothWays) {
    const std::string formula = R"(SELECT Form = "Statistic" & ServerName = "Mail1/Acme")";
    constexpr int kNotes = 1200;            // more than one batch of the full scan
    constexpr int kMoreThanRecorded = 4200; // commits in one callback beyond the record of recent changes
    const std::string other = NewDatabase("callbackother");
    struct Case {
        const char *what;
        // Called on the given call of the callback with the database and the ids of the notes stored.
        std::function<void(DBHANDLE, const std::vector<NOTEID> &, int call)> change;
        size_t expected; // of the 400 matches
        bool has700;     // whether ids[700], a memo at first, is passed
    };
    auto deleteMakeLoseAdd = [](DBHANDLE handle, const std::vector<NOTEID> &ids) {
        EXPECT_EQ(NSFNoteDelete(handle, ids[9], 0), NOERROR);        // a later match
        SetAndUpdate(handle, ids[700], "Form", "Statistic");         // a later note made to match
        SetAndUpdate(handle, ids[1101], "ServerName", "Mail2/Acme"); // a later match made to fail
        Store(handle, {{"Form", TYPE_TEXT, "Statistic"}, {"ServerName", TYPE_TEXT, "Mail1/Acme"}}); // added
    };
    const Case cases[] = {
        {"delete, make, lose and add",
         [&](DBHANDLE handle, const std::vector<NOTEID> &ids, int call) {
             if (call == 2)
                 deleteMakeLoseAdd(handle, ids);
         },
         399, true},
        {"the same after more commits than are recorded",
         [&](DBHANDLE handle, const std::vector<NOTEID> &ids, int call) {
             if (call != 2)
                 return;
             for (int i = 0; i < kMoreThanRecorded; ++i)
                 SetAndUpdate(handle, ids[1], "Counter", std::to_string(i));
             deleteMakeLoseAdd(handle, ids);
         },
         399, true},
        {"every call rewrites its own note and the next memo",
         [&](DBHANDLE handle, const std::vector<NOTEID> &ids, int call) {
             const NOTEID memo = ids[std::min<size_t>(3 * static_cast<size_t>(call) - 2, kNotes - 2)];
             SetAndUpdate(handle, memo, "Seen", std::to_string(call));
             if (call == 150)
                 SetAndUpdate(handle, ids[700], "Form", "Statistic");
         },
         401, true},
        {"another database only",
         [&](DBHANDLE, const std::vector<NOTEID> &, int call) {
             Db elsewhere(other);
             Store(elsewhere.handle, {{"Form", TYPE_TEXT, "Statistic"}, {"Call", TYPE_TEXT, std::to_string(call)}});
         },
         400, false},
    };
    for (const Case &test : cases) {
        std::vector<NOTEID> results[2];
        for (bool index : {false, true}) {
            Db db(NewDatabase("callback"));
            std::vector<NOTEID> ids;
            for (int i = 0; i < kNotes; ++i)
                ids.push_back(Store(db.handle, {{"Form", TYPE_TEXT, i % 3 ? "Memo" : "Statistic"},
                                                {"ServerName", TYPE_TEXT, "Mail1/Acme"}}));
            Search(db.handle, formula, true); // the names are indexed before the callback writes
            int calls = 0;
            results[index] = Search(db.handle, formula, index, NOTE_CLASS_DOCUMENT,
                                    [&](DBHANDLE handle, NOTEID) { test.change(handle, ids, ++calls); });
            EXPECT_EQ(results[index].size(), test.expected) << test.what << (index ? " (index)" : "");
            EXPECT_EQ(std::find(results[index].begin(), results[index].end(), ids[700]) != results[index].end(),
                      test.has700)
                << test.what;
            EXPECT_TRUE(std::is_sorted(results[index].begin(), results[index].end())) << test.what;
        }
        EXPECT_EQ(results[1], results[0]) << test.what;
    }
}

// The local day (and hour) of @Now across the night the offset goes back: an hour that comes twice, a day of 25.
TEST_F(SearchIndex, TimeTermsFollowTheLocalDayAcrossAChangeOfOffset) {
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    NSTANDIN_SetClock(1, 1792888200); // 2026-10-25 00:30 UTC, 02:30 summer time
    Db db(NewDatabase("zone"));
    std::vector<TIMEDATE> times = {
        Utc(2026, 10, 24, 21, 59, 0), // 23:59 summer time on the 24th
        Utc(2026, 10, 24, 22, 0, 0),  // 00:00 on the 25th
        Utc(2026, 10, 25, 0, 15, 0),  // 02:15 summer time
        Utc(2026, 10, 25, 1, 15, 0),  // 02:15 winter time: the same local hour
        Utc(2026, 10, 25, 2, 15, 0),  // 03:15
        Utc(2026, 10, 25, 22, 59, 0), // 23:59 winter time on the 25th
        Utc(2026, 10, 25, 23, 0, 0),  // 00:00 on the 26th
    };
    for (const TIMEDATE &time : times)
        Store(db.handle, {{"Form", TYPE_TEXT, "Statistic"}, {"Date", TYPE_TIME, TimeValue(time)}});
    for (const char *formula : {R"(SELECT Form="Statistic" & @Date(Date)=@Date(@Now))",
                                R"(SELECT Form="Statistic" & @Date(Date)=@Date(@Now) & @Hour(Date)=@Hour(@Now))"}) {
        Search(db.handle, formula, true);
        const std::vector<NOTEID> everyNote = Search(db.handle, formula, false);
        EXPECT_EQ(Search(db.handle, formula, true), everyNote) << formula;
        EXPECT_EQ(everyNote.size(), std::string(formula).find("Hour") == std::string::npos ? 5u : 2u) << formula;
    }
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string DumpOf(const std::string &path) {
    std::string text;
    EXPECT_EQ(Nsfctl({"dump", path}, &text), 0);
    for (size_t at; (at = text.find(path)) != std::string::npos;)
        text.replace(at, path.size(), "PATH");
    return text;
}

TEST_F(SearchIndex, ADatabaseOfThePreviousVersionReadsAsBefore) {
    const std::string fixture = std::string(NNOTES_TEST_DATA) + "/previous-version";
    const std::string path = DataDir() + "/previous-version.nsf";
    std::filesystem::copy_file(fixture + ".nsf", path, std::filesystem::copy_options::overwrite_existing);
    const std::string expected = ReadFile(fixture + ".dump");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(DumpOf(path), expected);
    {
        Db db(path);
        ASSERT_EQ(db.status, NOERROR);
        EXPECT_EQ(Search(db.handle, R"(SELECT @LowerCase(Form)="rvprofile" & REPLICAID="000000010000002A")", true),
                  std::vector<NOTEID>{0x18});
        EXPECT_EQ(Search(db.handle, R"(SELECT whitelist_email="other@partner.test")", true), std::vector<NOTEID>{});
        EXPECT_EQ(Search(db.handle, R"(SELECT Form="Memo")", true), (std::vector<NOTEID>{0x20, 0x24}));
        EXPECT_EQ(Search(db.handle, R"(SELECT Subject="fixture")", true), std::vector<NOTEID>{0x24});
    }
    NotesTerm(); // every connection closed: the dump reads the file alone
    EXPECT_EQ(DumpOf(path), expected);
}

} // namespace
