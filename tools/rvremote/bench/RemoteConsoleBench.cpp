// The cost of one console command through rvremote, from the program's start to its exit, against the same console
// call made in this process through the stand-in; the difference is the tool's start-up (process, libraries, API
// start-up and shut-down). Both send "show heartbeat" to one running server stand-in of a temporary installation.
#include <string>

#include <benchmark/benchmark.h>

#include "domino/addin.h"
#include "domino/os.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/ToolInstallation.h"

namespace {

constexpr char kServer[] = "Mail1/Acme";
constexpr char kCommand[] = "show heartbeat";
constexpr int kServerExitSeconds = 120;

void WholeRemoteRun(benchmark::State &state) {
    const tool_test::ToolRun run{"rvremote", {tool_test::ProgramDirectory(), kServer, kCommand}};
    for (auto _ : state) {
        const tool_test::RunOutput output = tool_test::RunTool(run);
        if (output.exitCode != 1) {
            state.SkipWithError("rvremote did not succeed");
            break;
        }
    }
}

void InProcessConsoleCall(benchmark::State &state) {
    for (auto _ : state) {
        DHANDLE answer = NULLHANDLE;
        const STATUS status = NSFRemoteConsole(kServer, kCommand, &answer);
        if (status != NOERROR || answer == NULLHANDLE) {
            state.SkipWithError("the console call failed");
            break;
        }
        benchmark::DoNotOptimize(OSLockObject(answer));
        OSUnlockObject(answer);
        OSMemFree(answer);
    }
}

} // namespace

BENCHMARK(WholeRemoteRun)->Unit(benchmark::kMillisecond);
BENCHMARK(InProcessConsoleCall)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    tool_test::ServerProcess server;
    server.Start();
    NotesInit();
    benchmark::RunSpecifiedBenchmarks();
    NotesTerm();
    tool_test::RunTool({"rvremote", {tool_test::ProgramDirectory(), kServer, "quit"}});
    server.WaitForExit(kServerExitSeconds);
    benchmark::Shutdown();
    return 0;
}
