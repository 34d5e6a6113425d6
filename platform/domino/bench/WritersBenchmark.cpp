/* WritersBenchmark.cpp - what several threads of one process pay to write one database file at once, as the router's
 * workers do when each counts its message in the configuration's statistics.
 *
 * Each iteration of a thread opens the shared file, opens the counter note of its own, raises its number by one,
 * updates the note and closes both, as the statistic cycle does. The figure is notes updated per second of wall time
 * for 1, 2 and 4 threads; what they lose waiting for each other's write locks shows against one thread. The file lives
 * in the process's scratch installation, removed at exit. A failing API call aborts the benchmark with
 * the status. */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domino/api.h"

#include "tests/support/BenchCheck.h"
#include "tests/support/ScratchInstallation.h"

namespace {

constexpr int kMostThreads = 4;
constexpr char kCounterItem[] = "Count";

using bench::Check;

struct SharedFile {
    test_support::ScratchInstallation installation{"nnotes-writers-bench-"}; // removed after the destructor's NotesTerm
    std::string path;
    std::vector<NOTEID> counters;

    SharedFile() {
        installation.WriteNotesIni("ServerName=Mail1/Acme\n");
        path = installation.DataDirectory() + "/shared.nsf";
        Check(NSFDbCreate(path.c_str(), 0, FALSE), "create");
        DBHANDLE db = NULLHANDLE;
        Check(NSFDbOpen(path.c_str(), &db), "open");
        for (int i = 0; i < kMostThreads; ++i) {
            NOTEHANDLE note = NULLHANDLE;
            Check(NSFNoteCreate(db, &note), "note create");
            NUMBER zero = 0;
            Check(NSFItemSetNumber(note, kCounterItem, &zero), "set number");
            Check(NSFNoteUpdate(note, 0), "first update");
            NOTEID id = 0;
            NSFNoteGetInfo(note, _NOTE_ID, &id);
            counters.push_back(id);
            Check(NSFNoteClose(note), "note close");
        }
        Check(NSFDbClose(db), "close");
    }
    ~SharedFile() { NotesTerm(); }
};

SharedFile &Shared() {
    static SharedFile file;
    return file;
}

void CountOnce(const std::string &path, NOTEID counter) {
    DBHANDLE db = NULLHANDLE;
    Check(NSFDbOpen(path.c_str(), &db), "open");
    NOTEHANDLE note = NULLHANDLE;
    Check(NSFNoteOpen(db, counter, 0, &note), "note open");
    NUMBER value = 0;
    if (!NSFItemGetNumber(note, kCounterItem, &value))
        std::abort();
    value += 1;
    Check(NSFItemSetNumber(note, kCounterItem, &value), "set number");
    Check(NSFNoteUpdate(note, 0), "update");
    Check(NSFNoteClose(note), "note close");
    Check(NSFDbClose(db), "close");
}

void BM_WritersOfOneFile(benchmark::State &state) {
    SharedFile &file = Shared();
    const NOTEID counter = file.counters[static_cast<size_t>(state.thread_index())];
    for (auto _ : state)
        CountOnce(file.path, counter);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WritersOfOneFile)->Threads(1)->Threads(2)->Threads(kMostThreads)->UseRealTime();

} // namespace
