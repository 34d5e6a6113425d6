// SchedulerBench - the add-in task's own cost: a pass of the job loop with nothing due against the add-in calls that
// pass makes, and the export of 50 log files of 1 MB each against copying their bytes.
//
// One temporary installation (data directory, notes.ini named by NSTANDIN_NOTESINI, RURizi.zor) serves both. The pass
// runs with the interval test answering no and the first pass over, so it sets the status line and asks its seven
// gates, as a pass between two jobs does; the baseline makes the same eight calls itself. The export keeps the files
// on disk (as at the debug level), so every iteration stores 50 new log documents and deletes the 50 of the
// iteration before; the baseline reads each file and writes its bytes to a new file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domino/addin.h"
#include "domino/api.h"
#include "domino/standin.h"

#include "scheduler/JobLoop.h"
#include "scheduler/LogExport.h"
#include "tests/support/ScratchInstallation.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLogFiles = 50;
constexpr std::size_t kLogFileSize = 1 << 20;
constexpr DWORD kGateIntervals[] = {7200, 3480, 900, 900, 900, 900, 900};

struct Installation {
    Installation() {
        scratch.WriteNotesIni("ServerName=Mail1/Acme\n");
        data = scratch.DataDirectory();
        fs::create_directories(data + "/Ravelin");
        if (NSFDbCreate((data + "/RURizi.zor").c_str(), 0, TRUE) != NOERROR)
            std::abort();
        NSTANDIN_SetAddin("mode=never;pace=0");
        const std::string line(99, 'x');
        for (int i = 0; i < kLogFiles; ++i) {
            std::ofstream file(LogFolder() + "/Ravelin-rvsmtp-202612160" + std::to_string(10000 + i) + ".log",
                               std::ios::binary);
            for (std::size_t written = 0; written < kLogFileSize; written += line.size() + 1)
                file << line << '\n';
        }
    }
    ~Installation() { NotesTerm(); }
    std::string LogFolder() const { return data + "/Ravelin"; }

    test_support::ScratchInstallation scratch{"rvschedbench."}; // removed after the destructor's NotesTerm
    std::string data;
};

Installation &Prepared() {
    static Installation installation;
    return installation;
}

void BM_PassWithNothingDue(benchmark::State &state) {
    Prepared();
    SchedulerState scheduler;
    scheduler.configuration.Init();
    scheduler.firstPass = false;
    scheduler.mainServerFlag = true;
    for (auto _ : state)
        JobLoop::RunPass(scheduler);
}
BENCHMARK(BM_PassWithNothingDue);

void BM_BareAddinCallsOfAPass(benchmark::State &state) {
    Prepared();
    for (auto _ : state) {
        AddInSetStatus(ADDIN_STATUS_LINE_CODE, "Idle");
        for (DWORD seconds : kGateIntervals)
            benchmark::DoNotOptimize(AddInSecondsHaveElapsed(seconds));
    }
}
BENCHMARK(BM_BareAddinCallsOfAPass);

void BM_ExportFiftyLogFilesOfOneMegabyte(benchmark::State &state) {
    const Installation &installation = Prepared();
    for (auto _ : state)
        LogExport::ExportAll(installation.LogFolder() + "/", false);
    state.SetBytesProcessed(state.iterations() * kLogFiles * static_cast<std::int64_t>(kLogFileSize));
}
BENCHMARK(BM_ExportFiftyLogFilesOfOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_CopyFiftyLogFilesOfOneMegabyte(benchmark::State &state) {
    const Installation &installation = Prepared();
    const std::string copies = installation.scratch.Root() + "/copies";
    fs::create_directories(copies);
    for (auto _ : state) {
        for (const auto &entry : fs::directory_iterator(installation.LogFolder())) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ofstream out(copies + "/" + entry.path().filename().string(), std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
        }
    }
    state.SetBytesProcessed(state.iterations() * kLogFiles * static_cast<std::int64_t>(kLogFileSize));
}
BENCHMARK(BM_CopyFiftyLogFilesOfOneMegabyte)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
