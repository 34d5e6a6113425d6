/* ItemWalkBenchmark.cpp - walking every item of one name with NSFItemInfo and NSFItemInfoNext, as the SMTP
 * extension reads a message's Received headers: 1,000, 10,000 and 100,000 short items of that name in one note,
 * with a few items of other names before them. The time per item stays flat when each step finds the next item
 * from the previous one, and grows with the count when it searches from the first item.
 *
 * The notes live in memory in a database of a temporary folder (NSTANDIN_NOTESINI points there), removed at
 * exit. A failing API call aborts the benchmark with the status. */
#include <cstdlib>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "domino/api.h"

#include "tests/support/BenchCheck.h"
#include "tests/support/ScratchInstallation.h"

namespace {

using bench::Check;

constexpr char kName[] = "Received";
constexpr WORD kNameLength = sizeof kName - 1;
constexpr int kOtherItems = 8; // the message's other headers, before its Received lines
constexpr int kFewest = 1000;
constexpr int kMost = 100000;
constexpr int kStep = 10;

void AppendText(NOTEHANDLE note, const char *name, const std::string &value) {
    Check(NSFItemAppend(note, ITEM_SUMMARY, name, static_cast<WORD>(std::string(name).size()), TYPE_TEXT, value.data(),
                        static_cast<DWORD>(value.size())),
          "append");
}

struct Notes {
    test_support::ScratchInstallation installation{"nnotes-walk-bench-"}; // removed after the destructor's NotesTerm
    DBHANDLE db = NULLHANDLE;
    std::map<int, NOTEHANDLE> byCount;

    Notes() {
        installation.WriteNotesIni("ServerName=Mail1/Acme\n");
        const std::string path = installation.DataDirectory() + "/walk.nsf";
        Check(NSFDbCreate(path.c_str(), 0, FALSE), "create");
        Check(NSFDbOpen(path.c_str(), &db), "open");
    }
    ~Notes() {
        for (const auto &[count, note] : byCount)
            NSFNoteClose(note);
        NSFDbClose(db);
        NotesTerm();
    }

    NOTEHANDLE With(int count) {
        NOTEHANDLE &note = byCount[count];
        if (note == NULLHANDLE) {
            Check(NSFNoteCreate(db, &note), "note create");
            for (int i = 0; i < kOtherItems; ++i)
                AppendText(note, ("X-Header-" + std::to_string(i)).c_str(), "value");
            for (int i = 0; i < count; ++i)
                AppendText(note, kName, "from host" + std::to_string(i) + ".example by mx.example");
        }
        return note;
    }
};

Notes &Shared() {
    static Notes notes;
    return notes;
}

void BM_WalkItemsOfOneName(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    NOTEHANDLE note = Shared().With(count);
    for (auto _ : state) {
        BLOCKID item{}, value{};
        WORD type = 0;
        DWORD length = 0;
        int found = 0;
        STATUS status = NSFItemInfo(note, kName, kNameLength, &item, &type, &value, &length);
        while (status == NOERROR) {
            ++found;
            benchmark::DoNotOptimize(length);
            status = NSFItemInfoNext(note, item, kName, kNameLength, &item, &type, &value, &length);
        }
        if (status != ERR_ITEM_NOT_FOUND || found != count)
            std::abort();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_WalkItemsOfOneName)->RangeMultiplier(kStep)->Range(kFewest, kMost)->Unit(benchmark::kMillisecond);

} // namespace
