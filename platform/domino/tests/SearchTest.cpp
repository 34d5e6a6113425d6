/* SearchTest.cpp - formula compilation through the API and the search: ascending order, class masks and
 * profile notes, a callback that creates and deletes notes, a non-zero callback status, and formula selection. */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DominoTestEnvironment.h"

using namespace dominotest;

namespace {

// The search tests fill a database from NewDatabase, run NSFSearch with Visit as the callback, and
// compare the note IDs gathered in a Walk with the expected list. The Walk carries instructions in
// and results out: the test sets the deletions, creations and stop point, then Visit uses them up
// and appends to seen. A Walk therefore serves one search. Compile supplies the formula handles,
// which the caller frees after searching.
struct Walk {
    DBHANDLE db = NULLHANDLE;
    std::vector<NOTEID> seen;
    std::vector<NOTEID> toDelete;
    int create = 0;
    size_t stopAfter = 0;
};

// Deletions and creations happen on the first match only, because toDelete is emptied and create
// counts down to zero. A walk that asks for either must have db set.
STATUS Visit(void *param, SEARCH_MATCH *match, ITEM_TABLE *summary) {
    auto *walk = static_cast<Walk *>(param);
    EXPECT_NE(summary, nullptr);
    EXPECT_EQ(match->SERetFlags & SE_FMATCH, SE_FMATCH);
    walk->seen.push_back(match->ID.NoteID);
    for (NOTEID id : walk->toDelete)
        NSFNoteDelete(walk->db, id, 0);
    walk->toDelete.clear();
    for (; walk->create > 0; --walk->create)
        AddDocument(walk->db, {{"Form", "Memo"}});
    // Zero means no limit. With stopAfter = 2 the second match returns the status, so a third
    // entry in seen would show that the search went on.
    if (walk->stopAfter && walk->seen.size() == walk->stopAfter)
        return 0x4321; // any status, bits included
    return NOERROR;
}

// EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value; after a
// failed compilation the test goes on with whatever handle was set.
FORMULAHANDLE Compile(const char *text) {
    FORMULAHANDLE formula = NULLHANDLE;
    WORD length = 0;
    STATUS error = 0;
    WORD line = 0, column = 0, offset = 0, width = 0;
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)), &formula, &length, &error,
                                &line, &column, &offset, &width),
              NOERROR)
        << text;
    EXPECT_GT(length, 0);
    return formula;
}

TEST(Search, WalksASnapshotInAscendingOrderAndSeesTheCallbacksChanges) {
    Db db(NewDatabase("search"));
    std::vector<NOTEID> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(AddDocument(db.handle, {{"Form", "Memo"}}));
    NOTEHANDLE profile = NULLHANDLE;
    // The profile note shares the database with the six documents, so the exact list below also
    // proves that a document search leaves it out.
    ASSERT_EQ(NSFProfileOpen(db.handle, "rvprofile", 9, nullptr, 0, TRUE, &profile), NOERROR);
    ASSERT_EQ(NSFProfileUpdate(profile, "rvprofile", 9, nullptr, 0), NOERROR);
    NSFNoteClose(profile);

    Walk walk;
    walk.db = db.handle;
    walk.toDelete = {ids[3]}; // deleted by the first callback: never passed
    walk.create = 2;          // created by the first callback: not passed either
    TIMEDATE until{};
    ASSERT_EQ(NSFSearch(db.handle, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Visit, &walk, &until),
              NOERROR);
    EXPECT_EQ(walk.seen, (std::vector<NOTEID>{ids[0], ids[1], ids[2], ids[4], ids[5]}));
    EXPECT_NE(until.Innards[1], 0u);

    // Other classes only by mask; the icon note is class 0x0010.
    Walk icons;
    ASSERT_EQ(NSFSearch(db.handle, NULLHANDLE, nullptr, 0, NOTE_CLASS_ICON, nullptr, Visit, &icons, nullptr), NOERROR);
    EXPECT_EQ(icons.seen.size(), 1u);

    Walk stopping;
    stopping.stopAfter = 2;
    EXPECT_EQ(NSFSearch(db.handle, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Visit, &stopping, nullptr),
              0x4321);
    EXPECT_EQ(stopping.seen.size(), 2u);
}

TEST(Search, AFormulaSelectsByItemsOfEveryLoadedNote) {
    Db db(NewDatabase("formula"));
    // The two Type values differ only in case, so the row expecting memo alone shows that =
    // compares case-sensitively.
    NOTEID memo = AddDocument(db.handle, {{"Form", "rvSenderFilter"}, {"Type", "Person"}});
    NOTEID person = AddDocument(db.handle, {{"Form", "Person"}, {"Type", "person"}});
    // Enough notes that the search reads several batches, with a callback that changes the database between them.
    std::vector<NOTEID> many;
    for (int i = 0; i < 1100; ++i)
        many.push_back(AddDocument(db.handle, {{"Form", i % 2 ? "RVSENDERFILTER" : "x"}}));
    struct Row {
        const char *formula;
        std::vector<NOTEID> expected;
    };
    std::vector<NOTEID> filters = {memo};
    // Odd indexes got the upper-case form name, so 550 of the 1100 notes match, 551 with memo.
    for (size_t i = 1; i < many.size(); i += 2)
        filters.push_back(many[i]);
    Row rows[] = {
        {"SELECT @LowerCase(Form) =\"rvsenderfilter\"", filters},
        {"SELECT Type=\"Person\"", {memo}},
        {"select Form = \"Person\" | Type = \"Person\"", {memo, person}},
    };
    for (const Row &row : rows) {
        FORMULAHANDLE formula = Compile(row.formula);
        Walk walk;
        walk.db = db.handle;
        // Each row leaves one more Memo document behind. It matches none of the formulas, so the
        // later rows' expected lists still hold.
        walk.create = 1;
        ASSERT_EQ(NSFSearch(db.handle, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Visit, &walk, nullptr),
                  NOERROR);
        EXPECT_EQ(walk.seen, row.expected) << row.formula;
        EXPECT_EQ(OSMemFree(formula), NOERROR);
    }
}

TEST(Search, ASyntaxErrorFillsEveryOutputEvenWhenTheyShareOneVariable) {
    const char *text = "SELECT Form = = \"x\"";
    // A non-null start value shows that the failing call itself clears the handle.
    FORMULAHANDLE formula = 7;
    WORD length = 0, line = 0, column = 0, offset = 0, width = 0;
    STATUS error = 0;
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)), &formula, &length, &error,
                                &line, &column, &offset, &width),
              ERR_SI_FORMULA);
    EXPECT_EQ(formula, NULLHANDLE);
    EXPECT_EQ(error, ERR_SI_FORMULA);
    EXPECT_EQ(line, 1);
    // The offset counts from 0 and the column from 1: the second = is the character at index 14,
    // hence column 15.
    EXPECT_EQ(offset, 14);
    EXPECT_EQ(column, 15);
    WORD shared = 0;
    // Only the returned status is checked, since what remains in shared depends on which output is
    // written last.
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)), &formula, &shared,
                                reinterpret_cast<STATUS *>(&shared), &shared, &shared, &shared, &shared),
              ERR_SI_FORMULA);
}

} // namespace
