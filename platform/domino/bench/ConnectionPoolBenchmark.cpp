/* ConnectionPoolBenchmark.cpp - what opening and closing database files in turn costs as the number of files the
 * process has opened grows: 1,000 or 10,000 files, each opened, read and closed once before the timed passes, so
 * the pool knows every one of them and each close of a file past the idle limit evicts another's connection.
 *
 * The time per iteration is one open, one read of the replica id and one close of the next file in turn; it stays
 * flat from 1,000 to 10,000 files when finding the connection to evict does not walk the files. The files are
 * copies of one empty database in a temporary folder (NSTANDIN_NOTESINI points there), removed at exit. A failing
 * API call aborts the benchmark with the status. */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domino/api.h"

#include "tests/support/BenchCheck.h"
#include "tests/support/ScratchInstallation.h"

namespace {

constexpr size_t kMostFiles = 10000;

using bench::Check;

struct Files {
    test_support::ScratchInstallation installation{"nnotes-pool-bench-"}; // removed after the destructor's NotesTerm
    std::vector<std::string> paths;

    Files() {
        installation.WriteNotesIni("ServerName=Mail1/Acme\n");
        const std::string data = installation.DataDirectory();
        const std::string empty = data + "/empty.nsf";
        Check(NSFDbCreate(empty.c_str(), 0, FALSE), "create");
        NotesTerm(); // closes the file, so its copies are whole without their log
        for (size_t i = 0; i < kMostFiles; ++i) {
            paths.push_back(data + "/file" + std::to_string(i) + ".nsf");
            std::filesystem::copy_file(empty, paths.back());
        }
    }
    ~Files() { NotesTerm(); }
};

Files &Shared() {
    static Files files;
    return files;
}

void OpenReadClose(const std::string &path) {
    DBHANDLE db = NULLHANDLE;
    Check(NSFDbOpen(path.c_str(), &db), "open");
    DBREPLICAINFO replica{};
    Check(NSFDbReplicaInfoGet(db, &replica), "replica");
    benchmark::DoNotOptimize(replica);
    Check(NSFDbClose(db), "close");
}

void BM_OpenAndCloseFilesInTurn(benchmark::State &state) {
    Files &files = Shared();
    const size_t count = static_cast<size_t>(state.range(0));
    for (size_t i = 0; i < count; ++i)
        OpenReadClose(files.paths[i]);
    size_t next = 0;
    for (auto _ : state) {
        OpenReadClose(files.paths[next]);
        next = (next + 1) % count;
    }
    state.counters["files"] = static_cast<double>(count);
}
BENCHMARK(BM_OpenAndCloseFilesInTurn)->Arg(1000)->Arg(static_cast<long>(kMostFiles))->Unit(benchmark::kMicrosecond);

} // namespace
