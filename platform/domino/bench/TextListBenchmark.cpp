/* TextListBenchmark.cpp - reading a Person's FullName of 10,000 entries entry by entry, as the address book
 * readers do: the note opened afresh, its entry count asked, then every entry read in turn. With the list decoded
 * once per item the time grows with the number of entries, not with its square; 100 entries are the reference.
 *
 * The note is stored once in a database in a temporary folder (NSTANDIN_NOTESINI points there), removed at exit. A
 * failing API call aborts the benchmark with the status. */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domino/api.h"

#include "tests/support/BenchCheck.h"
#include "tests/support/ScratchInstallation.h"
#include "tests/support/TypedItems.h"

namespace {

constexpr int kLargestList = 10000;

using bench::Check;

// Short names, so that 10,000 of them fit in one item value.
std::string ShortName(int n) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name;
    do {
        name += digits[n % 36];
        n /= 36;
    } while (n > 0);
    return name;
}

struct Book {
    test_support::ScratchInstallation installation{"nnotes-list-bench-"}; // removed after the destructor's NotesTerm
    DBHANDLE db = NULLHANDLE;
    NOTEID small = 0, large = 0;

    Book() {
        installation.WriteNotesIni("ServerName=Mail1/Acme\n");
        const std::string path = installation.DataDirectory() + "/names.nsf";
        Check(NSFDbCreate(path.c_str(), 0, FALSE), "create");
        Check(NSFDbOpen(path.c_str(), &db), "open");
        small = Person(100);
        large = Person(kLargestList);
    }
    ~Book() {
        NSFDbClose(db);
        NotesTerm();
    }

    NOTEID Person(int entries) {
        std::vector<std::string> names;
        for (int i = 0; i < entries; ++i)
            names.push_back(ShortName(i));
        NOTEHANDLE note = NULLHANDLE;
        Check(NSFNoteCreate(db, &note), "note create");
        Check(NSFItemSetText(note, "Type", "Person", 6), "set");
        Check(test_support::AppendItem(note, {"FullName", TYPE_TEXT_LIST, test_support::TextListValue(names)}),
              "append");
        Check(NSFNoteUpdate(note, 0), "update");
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
};

Book &Shared() {
    static Book book;
    return book;
}

void BM_ReadFullNameEntryByEntry(benchmark::State &state) {
    Book &book = Shared();
    const NOTEID id = state.range(0) == kLargestList ? book.large : book.small;
    for (auto _ : state) {
        NOTEHANDLE note = NULLHANDLE;
        Check(NSFNoteOpen(book.db, id, 0, &note), "note open");
        const WORD count = NSFItemGetTextListEntries(note, "FullName");
        if (count != state.range(0))
            std::abort();
        for (WORD i = 0; i < count; ++i) {
            char buf[256];
            benchmark::DoNotOptimize(NSFItemGetTextListEntry(note, "FullName", i, buf, sizeof buf));
        }
        NSFNoteClose(note);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_ReadFullNameEntryByEntry)->Arg(100)->Arg(kLargestList)->Unit(benchmark::kMicrosecond);

} // namespace
