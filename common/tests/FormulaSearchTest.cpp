// Tests of the formula search: exactly the matching documents in ascending note-id order, documents only, repeated
// execution, every failure as FormulaSearchError with the lower message, the single-match callback, the owner of
// a compiled formula that frees it once on every path, and the compile-then-search that names its failed step.
#include "common/FormulaSearch.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/CompiledFormula.h"
#include "common/DocumentSearch.h"
#include "common/FormulaQuote.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/FaultTable.h"

namespace {

using domino_test::AddNote;
using domino_test::DominoTest;

// Runs the search and hands back the text of the error it throws, so a table row can compare
// messages directly. The marker after the try block equals none of the expected messages, so a
// search that unexpectedly succeeds fails the comparison. Only FormulaSearchError is caught;
// another exception type escapes and fails the test.
std::wstring SearchError(FormulaSearch &search) {
    try {
        search.Execute();
    } catch (FormulaSearch::FormulaSearchError error) {
        return error.Message();
    }
    return L"<no error>";
}

// Fills a database with matches and near misses, so that a search which is too wide fails as
// clearly as one which finds too little. The members keep the ids of those notes that some test
// expects to find.
class FormulaSearchTest : public DominoTest {
protected:
    void SetUp() override {
        db = domino_test::CreateDatabase("search.nsf");
        // A design note that would match the form formula: only documents may be listed.
        AddNote(db, {{"Form", "MainServer"}, {"$TITLE", "MainServer"}}, NOTE_CLASS_FORM);
        // The order of these calls matters: the tests list mainServer1 before mainServer2 as
        // ascending ids, which relies on the note added later having the higher id.
        mainServer1 = AddNote(db, {{"Form", "MainServer"}, {"ServerName", "Mail1/Acme"}});
        profileAnn = AddNote(db, {{"Form", "rvProfile"}, {"REPLICAID", "000000010000002A"}});
        AddNote(db, {{"Form", "mainserver"}}); // '=' on text is case-sensitive
        mainServer2 = AddNote(db, {{"Form", "MainServer"}, {"ServerName", "Mail2/Acme"}});
        // The form is written in capitals here and in mixed case for profileAnn, so only a formula
        // that lowers the case of Form finds both. The replica ids differ in their last digit, A
        // against B, which lets one more condition single out this note.
        profileBob = AddNote(db, {{"Form", "RVPROFILE"}, {"REPLICAID", "000000010000002B"}});
        // This name also holds a quote but is not the one searched for, so it must stay out of the
        // result of the quoting test.
        AddNote(db, {{"Form", "rvLog"}, {"LogFile", "a\"b.log"}, {"LogServer", "Mail1/Acme"}});
        // The value is formula text. Pasted unquoted into LogFile="...", it would end the literal
        // after x and leave LogFile="x" | @All | "y", which selects every document.
        trickLog = AddNote(db, {{"Form", "rvLog"}, {"LogFile", "x\" | @All | \"y"}, {"LogServer", "Mail1/Acme"}});
    }

    std::string db;
    NOTEID mainServer1 = 0, mainServer2 = 0, profileAnn = 0, profileBob = 0, trickLog = 0;
};

TEST_F(FormulaSearchTest, FindsExactlyTheMatchingDocumentsInAscendingOrder) {
    const struct {
        std::string formula;
        std::vector<NOTEID> expected;
    } cases[] = {
        {"SELECT Form=\"MainServer\"", {mainServer1, mainServer2}},
        {"SELECT @LowerCase(Form) = \"rvprofile\"", {profileAnn, profileBob}},
        {"SELECT @LowerCase(Form) = \"rvprofile\" & REPLICAID=\"000000010000002B\"", {profileBob}},
        {"SELECT Form=\"Nothing\"", {}},
    };
    // Each row gets its own search object, because results add up over executions of the same one.
    for (const auto &c : cases) {
        FormulaSearch search(db, c.formula);
        EXPECT_EQ(search.GetCount(), 0);
        search.Execute();
        // Comparing whole vectors checks the order and the absence of extra ids as well as the
        // matches. For the first row the design note and the lower-case "mainserver" document must
        // both be missing.
        EXPECT_EQ(search.GetNoteIds(), c.expected) << c.formula;
        EXPECT_EQ(search.GetCount(), static_cast<int>(c.expected.size())) << c.formula;
    }
}

TEST_F(FormulaSearchTest, QuotedValuesCannotWidenTheSelection) {
    const std::string file = "x\" | @All | \"y";
    FormulaSearch search(db, "SELECT Form =\"rvLog\" & LogFile=\"" + FormulaQuote(file) + "\" & LogServer=\"" +
                                 FormulaQuote("Mail1/Acme") + "\"");
    search.Execute();
    // One id proves two things: the quoted value still equals the stored text character for
    // character, and the @All inside it was not evaluated.
    EXPECT_EQ(search.GetNoteIds(), std::vector<NOTEID>{trickLog});
}

// Execute appends to the ids it already holds and does not clear them: two matches found twice
// give four entries, in the order 1, 2, 1, 2. A caller who wants a list without repeats must
// execute an object once.
TEST_F(FormulaSearchTest, SecondExecutionListsEveryMatchAgain) {
    FormulaSearch search(db, "SELECT Form=\"MainServer\"");
    search.Execute();
    search.Execute();
    EXPECT_EQ(search.GetNoteIds(), (std::vector<NOTEID>{mainServer1, mainServer2, mainServer1, mainServer2}));
}

TEST_F(FormulaSearchTest, FailuresArriveAsFormulaSearchErrorAndTheDatabaseIsClosed) {
    // The rows follow the steps of Execute: open, compile, search, close. The memory row sets the
    // extra bit 0x8000 in its status and still expects the plain text, so the text lookup must
    // ignore that bit.
    const struct {
        const char *file;
        const char *formula;
        test_support::Fault fault;
        std::wstring message;
    } cases[] = {
        {"missing.nsf", "SELECT @All", {}, L"Could not open the database: missing.nsf: File does not exist."},
        {"../search.nsf", "SELECT @All", {}, L"Could not open the database: ../search.nsf: Invalid database path."},
        {"search.nsf", "SELECT Form=\"MainServer", {}, L"Could not compile searchFormula: Formula error"},
        {"search.nsf", "SELECT Form=", {}, L"Could not compile searchFormula: Formula error"},
        {"search.nsf",
         "SELECT Form=\"MainServer\"",
         {"NSFFormulaCompile", nullptr, 0, ERR_SI_NO_MEMORY | 0x8000},
         L"Could not compile searchFormula: Insufficient memory"},
        {"search.nsf",
         "SELECT Form=\"MainServer\"",
         {"NSFSearch", nullptr, 0, ERR_SI_DB_IO},
         L"Search failedDatabase could not be read or written"},
        {"search.nsf",
         "SELECT Form=\"MainServer\"",
         {"NSFDbClose", nullptr, 0, ERR_SI_INVALID_HANDLE},
         L"Could not close connection to the database: Invalid handle."},
    };
    test_support::RunFaultTable(cases, [&](const auto &c, const test_support::FaultSwitch &fault) {
        fault.Arm();
        // The call counters are running totals, so each row works with the difference to the value
        // read before its search.
        const DWORD opensBefore = NSTANDIN_CallCount("NSFDbOpen");
        const DWORD closesBefore = NSTANDIN_CallCount("NSFDbClose");
        FormulaSearch search(c.file, c.formula);
        EXPECT_EQ(SearchError(search), c.message) << c.formula;
        const DWORD opens = NSTANDIN_CallCount("NSFDbOpen") - opensBefore;
        // The search object is still alive here, so the closes counted are those made inside
        // Execute, including the ones made while the exception unwinds it.
        const DWORD closes = NSTANDIN_CallCount("NSFDbClose") - closesBefore;
        // Each open that succeeded is followed by a close; the refused close is retried by the destructor.
        const bool opened = std::string(c.file) == "search.nsf";
        // The row that refuses NSFDbClose expects two closes, the refused one and the retry.
        // Compile and search failures expect one, and a path that never opened expects none, since
        // there is no handle to close.
        const bool closeRefused = c.fault.call != nullptr && std::string(c.fault.call) == "NSFDbClose";
        const DWORD expectedCloses = !opened ? 0 : (closeRefused ? 2 : 1);
        EXPECT_EQ(opens, 1u) << c.formula;
        EXPECT_EQ(closes, expectedCloses) << c.formula;
    });
}

// The text has 13 characters before the run of x, 70000 in it and one after, 70014 in all. That
// does not fit a 16-bit length, which would wrap to 4478 and describe a different formula.
TEST_F(FormulaSearchTest, TooLongFormulaIsRefusedBeforeTheCompiler) {
    const DWORD compiles = NSTANDIN_CallCount("NSFFormulaCompile");
    FormulaSearch search(db, "SELECT Form=\"" + std::string(70000, 'x') + "\"");
    EXPECT_EQ(SearchError(search), L"Could not compile searchFormula: Name or value is too long");
    // An unchanged counter shows that the length was checked before the API was called, not
    // reported by it.
    EXPECT_EQ(NSTANDIN_CallCount("NSFFormulaCompile"), compiles);
}

// The callback overwrites one slot on every match, so the last match wins. Without a match the
// slot is never written, and the caller's start value tells that nothing was found.
TEST_F(FormulaSearchTest, StoreMatchNoteIdKeepsTheLastMatchOrTheCallersValue) {
    DBHANDLE handle = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(db.c_str(), &handle), NOERROR);
    const auto run = [&](const std::string &formula, NOTEID start) {
        CompiledFormula compiled;
        EXPECT_EQ(compiled.Compile(formula), NOERROR);
        NOTEID slot = start;
        EXPECT_EQ(compiled.Search(handle, StoreMatchNoteId, &slot), NOERROR);
        return slot;
    };
    EXPECT_EQ(run("SELECT Form=\"Nothing\"", 0), 0u);
    // A start value other than 0 is needed as well: with 0 alone, code that resets the slot before
    // searching would pass unnoticed.
    EXPECT_EQ(run("SELECT Form=\"Nothing\"", 77), 77u);
    // Both MainServer documents match in ascending order, so the second id replaces the first.
    EXPECT_EQ(run("SELECT Form=\"MainServer\"", 0), mainServer2);
    NSFDbClose(handle);
}

TEST_F(FormulaSearchTest, CompiledFormulaFreesWhatItCompiledOnceOnEveryPath) {
    DBHANDLE handle = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(db.c_str(), &handle), NOERROR);
    // Frees are counted through the API's own counter, which shows a double free or a leak that
    // the class itself would not report.
    const auto frees = [] { return NSTANDIN_CallCount("OSMemFree"); };
    const DWORD before = frees();
    {
        CompiledFormula formula;
        ASSERT_EQ(formula.Compile("SELECT Form=\"MainServer\""), NOERROR);
        NOTEID found = 0;
        EXPECT_EQ(formula.Search(handle, StoreMatchNoteId, &found), NOERROR);
        EXPECT_EQ(found, mainServer2);
        ASSERT_EQ(formula.Compile("SELECT Form=\"rvLog\""), NOERROR); // frees the first
        EXPECT_EQ(frees(), before + 1);
    }
    EXPECT_EQ(frees(), before + 2); // the destructor frees the second
    {
        CompiledFormula formula;
        ASSERT_EQ(formula.Compile("SELECT @All"), NOERROR);
        // The first Free releases the formula; the second and then the destructor find nothing
        // held. Together they add one to the count, from before + 2 to before + 3.
        formula.Free();
        formula.Free();
    }
    EXPECT_EQ(frees(), before + 3);
    {
        CompiledFormula formula;
        NSTANDIN_Inject("NSFFormulaCompile", nullptr, ERR_SI_NO_MEMORY, 0, 1);
        EXPECT_EQ(formula.Compile("SELECT @All"), ERR_SI_NO_MEMORY);
        NSTANDIN_ClearInjections();
        const DWORD compiles = NSTANDIN_CallCount("NSFFormulaCompile");
        // With the 14 characters around it the text is 65550 long, which a 16-bit length would
        // wrap to 14. It is refused with a status of its own, before the compiler is called.
        EXPECT_EQ(formula.Compile("SELECT Form=\"" + std::string(0x10000, 'x') + "\""), ERR_SI_TOO_LONG);
        EXPECT_EQ(NSTANDIN_CallCount("NSFFormulaCompile"), compiles); // never compiled cut short
    }
    EXPECT_EQ(frees(), before + 3); // nothing held, nothing freed
    NSFDbClose(handle);
}

TEST_F(FormulaSearchTest, SearchDocumentsNamesTheFailedStepAndFreesTheFormula) {
    DBHANDLE handle = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(db.c_str(), &handle), NOERROR);
    const struct {
        const char *formula;
        test_support::Fault fault;
        // No value means that the search is expected to succeed; otherwise it names the step that
        // must be reported.
        std::optional<SearchStep> step;
        STATUS status;
        std::wstring message;
    } cases[] = {
        {.formula = "SELECT Form=\"MainServer\"", .fault = {}, .step = std::nullopt, .status = NOERROR, .message = L""},
        {.formula = "SELECT Form=",
         .fault = {},
         .step = SearchStep::Compile,
         .status = ERR_SI_FORMULA,
         .message = L"compile: Formula error"},
        {.formula = "SELECT Form=\"MainServer\"",
         .fault = {.call = "NSFFormulaCompile", .status = ERR_SI_NO_MEMORY},
         .step = SearchStep::Compile,
         .status = ERR_SI_NO_MEMORY,
         .message = L"compile: Insufficient memory"},
        {.formula = "SELECT Form=\"MainServer\"",
         .fault = {.call = "NSFSearch", .status = ERR_SI_DB_IO},
         .step = SearchStep::Search,
         .status = ERR_SI_DB_IO,
         .message = L"search: Database could not be read or written"},
    };
    test_support::RunFaultTable(cases, [&](const auto &c, const test_support::FaultSwitch &fault) {
        fault.Arm();
        const DWORD compiles = NSTANDIN_CallCount("NSFFormulaCompile");
        const DWORD frees = NSTANDIN_CallCount("OSMemFree");
        NOTEID found = 0;
        const auto failure = SearchDocuments(handle, c.formula, StoreMatchNoteId, &found);
        // The fault is lifted before the checks, so that it cannot reach the calls that follow.
        fault.Clear();
        // This has to be an ASSERT: the lines below read both optionals and may do so only when
        // the two agree.
        ASSERT_EQ(failure.has_value(), c.step.has_value()) << c.formula;
        if (failure) {
            EXPECT_EQ(failure->step, *c.step) << c.formula;
            EXPECT_EQ(failure->status, c.status) << c.formula;
            // The caller supplies one prefix for each step and Message picks the one that fits the
            // failed step, so callers can word the same failure differently.
            EXPECT_EQ(failure->Message(L"compile: ", L"search: "), c.message) << c.formula;
        } else {
            EXPECT_EQ(found, mainServer2);
        }
        // What was compiled is freed on the way out, whichever step failed.
        const bool compiled = !c.step || *c.step == SearchStep::Search;
        // The compiler is called once in every row, but only a successful compile leaves something
        // to free: the two compile failures expect no free, the success and the failed search one.
        EXPECT_EQ(NSTANDIN_CallCount("NSFFormulaCompile") - compiles, 1u) << c.formula;
        EXPECT_EQ(NSTANDIN_CallCount("OSMemFree") - frees, compiled ? 1u : 0u) << c.formula;
    });
    NSFDbClose(handle);
}

// Calls the callback directly, without a database: constructing the search opens nothing, so the
// file need not exist. The ids 12 and 8 stay in the order of arrival, which shows that the
// callback does not sort.
TEST(FormulaSearchCallback, CollectMatchAppendsAndAnswersZero) {
    FormulaSearch search("unused.nsf", "SELECT @All");
    SEARCH_MATCH match{};
    ITEM_TABLE summary{};
    match.ID.NoteID = 12;
    // The answer matters to NSFSearch, which stops at the first callback result other than
    // NOERROR; a stray value here would cut the list short.
    EXPECT_EQ(FormulaSearch::CollectMatch(&search, &match, &summary), NOERROR);
    match.ID.NoteID = 8;
    match.SERetFlags = 0; // match flags are not looked at
    EXPECT_EQ(FormulaSearch::CollectMatch(&search, &match, &summary), NOERROR);
    EXPECT_EQ(search.GetNoteIds(), (std::vector<NOTEID>{12, 8}));
}

} // namespace
