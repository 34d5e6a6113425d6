// One whole run of rvhealth, from the program's start to its exit, on an installation with 1,000 users and 5,000
// events, against the same work done bare in this process: the import of those users through NAB::NabImport (a read
// step, then batches of 50) and one formula search over the event documents that reads the three items the listing
// shows from each. The users' profile documents exist before the first timed run, so every run is the steady state
// of an installation whose users were imported before. Setting the installation up takes a while.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "domino/api.h"

#include "common/ConfigurationDatabase.h"
#include "common/FormulaSearch.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"

#include "import/NabImport.h"

#include "tests/support/BenchDirectory.h"
#include "tests/support/ToolInstallation.h"
#include "tests/support/TypedItems.h"

namespace {

using namespace benchdirectory;

constexpr int kUsers = 1000;
constexpr int kEvents = 5000;
constexpr const char *kConfiguration = kConfigurationDatabase;
constexpr char kEventFormula[] = "SELECT Form=\"rvEvent\"";

// Users with a mail file each (copies of one empty database given their own replica ids), events of all three
// categories, and a first import that creates every user's profile document.
void MakeInstallation() {
    const auto start = std::chrono::steady_clock::now();
    tool_test::CreateConfigurationDatabase();
    const std::string data = tool_test::DataDirectory();
    Check(NSFDbCreate((data + "/mail/empty.nsf").c_str(), 0, TRUE), "NSFDbCreate mail file");
    AddUsers(data, "mail/empty.nsf", kUsers, 0x00000D00, 1);

    DBHANDLE configuration = NULLHANDLE;
    Check(NSFDbOpen(kConfiguration, &configuration), "NSFDbOpen RURizi.zor");
    const char *categories[] = {"User Import", "User Synchronization", "Software Updates"};
    for (int n = 0; n < kEvents; ++n) {
        NOTEHANDLE event = NULLHANDLE;
        Check(NSFNoteCreate(configuration, &event), "NSFNoteCreate event");
        TIMEDATE now{};
        OSCurrentTIMEDATE(&now);
        for (const test_support::TypedItem &item :
             {test_support::TextItem("Form", "rvEvent"), test_support::TextItem("category_text", categories[n % 3]),
              test_support::TextItem("event", "Event number " + std::to_string(n)),
              test_support::TimeItem("reported", now)})
            Write(event, item);
        Check(NSFNoteUpdate(event, 0), "NSFNoteUpdate event");
        NSFNoteClose(event);
    }
    Check(NSFDbClose(configuration), "NSFDbClose RURizi.zor");
    RunImport();
    std::fprintf(stderr, "%d users and %d events made and imported once in %.1f s\n", kUsers, kEvents,
                 SecondsSince(start));
}

void WholeReportRun(benchmark::State &state) {
    const tool_test::ToolRun run = tool_test::ToolCall("rvhealth", {});
    for (auto _ : state) {
        const tool_test::RunOutput output = tool_test::RunTool(run);
        if (output.exitCode != 1) {
            state.SkipWithError("rvhealth did not complete its run");
            break;
        }
    }
    state.counters["users"] = kUsers;
    state.counters["events"] = kEvents;
}

// The import, then the event documents found by one search and read through one connection.
void BareImportAndEventSearch(benchmark::State &state) {
    for (auto _ : state) {
        RunImport();
        FormulaSearch search(kConfiguration, kEventFormula);
        search.Execute();
        NsfDbConnection connection(kConfiguration);
        std::size_t bytes = 0;
        for (const NOTEID &id : search.GetNoteIds()) {
            NOTEHANDLE handle = NULLHANDLE;
            Check(NSFNoteOpen(connection.GetHandle(), id, 0, &handle), "NSFNoteOpen event");
            NsfNote note(handle);
            bytes += note.GetTextItemOrEmpty("category_text").size() + note.GetTextItemOrEmpty("event").size() +
                     note.GetTimeItemTextOrEmpty("reported").size();
            NSFNoteClose(handle);
        }
        connection.Close();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["users"] = kUsers;
    state.counters["events"] = kEvents;
}

} // namespace

BENCHMARK(WholeReportRun)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BareImportAndEventSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    MakeInstallation();
    benchmark::RunSpecifiedBenchmarks();
    NotesTerm();
    benchmark::Shutdown();
    return 0;
}
