/* StoreSearchBenchmark.cpp - speed of the stand-in's storage: storing a note of ten items into a database of
 * 100,000 notes, and formula searches over 100,000 documents: with an equality term that finds about a thousand
 * of them, with one that finds one, and with no term an index could answer.
 *
 * The database is built once per run in a temporary folder (NSTANDIN_NOTESINI points there) and removed at
 * exit; each search runs once before it is timed, so an index it builds on first use is not in the figures. A
 * failing API call aborts the benchmark with the status. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "domino/api.h"

#include "tests/support/BenchCheck.h"
#include "tests/support/ScratchInstallation.h"

namespace {

constexpr int kNotes = 100000;

using bench::Check;

void SetTen(NOTEHANDLE note, int i) {
    std::string n = std::to_string(i);
    const std::string form = i % 100 == 0 ? "Statistic" : "Memo";
    const std::string values[10] = {form,
                                    "Mail1/Acme",
                                    "Subject " + n,
                                    "sender" + n + "@acme.test",
                                    "ann@acme.test",
                                    "x",
                                    "y",
                                    "body text of note " + n,
                                    n,
                                    "z"};
    const char *names[10] = {"Form", "ServerName", "Subject", "From", "SendTo", "A", "B", "Body", "Seq", "C"};
    for (int k = 0; k < 10; ++k)
        Check(NSFItemSetText(note, names[k], values[k].data(), static_cast<WORD>(values[k].size())), "set item");
}

struct Fixture {
    test_support::ScratchInstallation installation{"nnotes-bench-"}; // removed after the destructor's NotesTerm
    std::string path;
    DBHANDLE db = NULLHANDLE;
    NOTEID someId = 0;

    Fixture() {
        installation.WriteNotesIni("ServerName=Mail1/Acme\n");
        path = installation.DataDirectory() + "/bench.nsf";
        Check(NSFDbCreate(path.c_str(), 0, FALSE), "create");
        Check(NSFDbOpen(path.c_str(), &db), "open");
        for (int i = 0; i < kNotes; ++i) {
            NOTEHANDLE note = NULLHANDLE;
            Check(NSFNoteCreate(db, &note), "note create");
            SetTen(note, i);
            Check(NSFNoteUpdate(note, 0), "first update");
            if (i == kNotes / 2)
                NSFNoteGetInfo(note, _NOTE_ID, &someId);
            NSFNoteClose(note);
        }
    }
    ~Fixture() {
        NSFDbClose(db);
        NotesTerm();
    }
};

Fixture &Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_UpdateNoteOfTenItems(benchmark::State &state) {
    Fixture &f = Shared();
    NOTEHANDLE note = NULLHANDLE;
    Check(NSFNoteOpen(f.db, f.someId, 0, &note), "open note");
    int i = 0;
    for (auto _ : state) {
        std::string n = std::to_string(++i);
        Check(NSFItemSetText(note, "Subject", n.data(), static_cast<WORD>(n.size())), "set");
        Check(NSFNoteUpdate(note, 0), "update");
    }
    NSFNoteClose(note);
}
BENCHMARK(BM_UpdateNoteOfTenItems)->Unit(benchmark::kMicrosecond);

void BM_StoreNewNoteOfTenItems(benchmark::State &state) {
    Fixture &f = Shared();
    int i = kNotes;
    for (auto _ : state) {
        NOTEHANDLE note = NULLHANDLE;
        Check(NSFNoteCreate(f.db, &note), "create");
        SetTen(note, ++i);
        Check(NSFNoteUpdate(note, 0), "update");
        NSFNoteClose(note);
    }
}
BENCHMARK(BM_StoreNewNoteOfTenItems)->Unit(benchmark::kMicrosecond);

STATUS CountMatch(void *param, SEARCH_MATCH *, ITEM_TABLE *) {
    ++*static_cast<long *>(param);
    return NOERROR;
}

void Search(benchmark::State &state, const char *text) {
    Fixture &f = Shared();
    FORMULAHANDLE formula = NULLHANDLE;
    WORD length = 0, line, column, offset, width;
    STATUS error;
    Check(NSFFormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)), &formula, &length, &error, &line,
                            &column, &offset, &width),
          "compile");
    long matches = 0;
    Check(NSFSearch(f.db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CountMatch, &matches, nullptr), "search");
    for (auto _ : state) {
        matches = 0;
        Check(NSFSearch(f.db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CountMatch, &matches, nullptr),
              "search");
    }
    state.counters["matches"] = static_cast<double>(matches);
    OSMemFree(formula);
}

void BM_FormulaSearchOver100000Documents(benchmark::State &state) {
    Search(state, "SELECT Form=\"Statistic\" & ServerName=\"Mail1/Acme\"");
}
BENCHMARK(BM_FormulaSearchOver100000Documents)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_FormulaSearchFindingOneOf100000Documents(benchmark::State &state) {
    Search(state, "SELECT Form=\"Memo\" & Seq=\"54321\"");
}
BENCHMARK(BM_FormulaSearchFindingOneOf100000Documents)->Unit(benchmark::kMicrosecond);

void BM_FormulaSearchWithoutIndexTermOver100000Documents(benchmark::State &state) {
    Search(state, "SELECT Form=\"Statistic\" | Seq=\"54321\"");
}
BENCHMARK(BM_FormulaSearchWithoutIndexTermOver100000Documents)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
