// Runs rvbrowse in a stand-in installation: what it hands to the desktop opener (recorded by the shell stand-in, or
// received by an opener of our own on PATH), its lines, its exit code and whether it started the Domino environment.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ToolInstallation.h"

namespace {

using namespace tool_test;
namespace fs = std::filesystem;

// A text a shell would cut at the "&".
const std::string kAddress = "https://example.test/?a=1&b=2";
// The whole call log of a run that gets past the start-up. The tool's frame starts with arguments,
// hence NotesInitExtended and not NotesInit. The log is compared as a whole, so a missing
// shut-down or a second one fails the test.
const std::vector<std::string> kStartAndEnd = {"NotesInitExtended", "NotesTerm"};

struct Browse {
    RunOutput output;
    std::string opened; // the shell log
    std::vector<std::string> calls;
};

// Runs the tool once with the arguments that follow the program directory. The counter gives each
// run a shell log of its own, so an address opened by an earlier run cannot be taken for this
// one's.
Browse RunBrowse(const std::vector<std::string> &afterDirectory, const std::string &inject = "") {
    static int number = 0;
    const std::string shellLog = RootDirectory() + "/shell-" + std::to_string(++number) + ".log";
    const std::string callLog = NewCallLogPath();
    ToolRun run = ToolCall("rvbrowse", afterDirectory, inject);
    run.environment.emplace_back("PLATWIN_SHELL_LOG", shellLog);
    run.environment.emplace_back("NSTANDIN_CALLLOG", callLog);
    // A braced list is evaluated from left to right, so the tool has run before the two logs are
    // read. Reordering the fields of Browse would break that.
    Browse browse{RunTool(run), ReadFile(shellLog), CalledFunctions(callLog)};
    EXPECT_EQ(browse.output.errorOutput, "");
    return browse;
}

TEST(RvbrowseRun, OnlyTheSpecifiedModeOpensItsAddressOnceAfterTheStartUp) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> lines;
        int exitCode;
        std::string opened;
        std::vector<std::string> calls;
    };
    // The count check only sets a minimum of three, program name included, so "other" with three
    // more words still runs and opens nothing. "specified" needs exactly four: alone it makes
    // three and with "extra" five, and both end in CheckAddress before any Domino call. An empty
    // address makes four and passes, but OpenAddress skips it and still answers 1. The mode word
    // is compared with its case.
    const std::vector<Case> cases = {
        {{"specified", kAddress}, {}, 1, "open\t" + kAddress + "\n", kStartAndEnd},
        {{"specified", ""}, {}, 1, "", kStartAndEnd},
        {{"Specified", kAddress}, {}, 1, "", kStartAndEnd},
        {{"SPECIFIED", kAddress}, {}, 1, "", kStartAndEnd},
        {{"other"}, {}, 1, "", kStartAndEnd},
        {{"other", kAddress, "more", "words"}, {}, 1, "", kStartAndEnd},
        {{"specified"}, {"Missing url."}, 0, "", {}},
        {{"specified", kAddress, "extra"}, {"Missing url."}, 0, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const Browse browse = RunBrowse(c.arguments);
        EXPECT_EQ(browse.output.lines, c.lines);
        EXPECT_EQ(browse.output.exitCode, c.exitCode);
        EXPECT_EQ(browse.opened, c.opened);
        EXPECT_EQ(browse.calls, c.calls);
    }
}

// An address that begins with "-" would be an option of the opener: it arrives as a file of the working directory.
TEST(RvbrowseRun, AnAddressBeginningWithADashNeverReachesTheOpenerAsAnOption) {
    struct Case {
        std::string address;
        std::string argument; // what the opener receives
    };
    // OpenAddress passes the address on unchanged, so the "./" expected here is added below the
    // tool, in the shell layer. Only a dash in first place calls for it: " -x" and "x-y" arrive as
    // they were given.
    const std::vector<Case> cases = {
        {"-x", "./-x"},
        {"--help", "./--help"},
        {"--manual", "./--manual"},
        {"-", "./-"},
        {"-https://example.test/", "./-https://example.test/"},
        {" -x", " -x"}, // a blank first: no option
        {"x-y", "x-y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        const Browse browse = RunBrowse({"specified", c.address});
        EXPECT_EQ(browse.output.lines, std::vector<std::string>{});
        EXPECT_EQ(browse.output.exitCode, 1);
        EXPECT_EQ(browse.opened, "open\t" + c.argument + "\n");
    }
}

TEST(RvbrowseRun, AFailedStartUpOpensNothingAndSkipsTheShutDown) {
    // With any status but NOERROR the frame prints its start-up line and returns before it marks
    // the environment as started. The work is therefore not reached and NotesTerm is not called,
    // which leaves one entry in the call log.
    const Browse browse = RunBrowse({"specified", kAddress}, "NotesInitExtended=0x3E01");
    EXPECT_EQ(browse.output.lines, (std::vector<std::string>{"Could not initialize Notes-environment."}));
    EXPECT_EQ(browse.output.exitCode, 0);
    EXPECT_EQ(browse.opened, "");
    EXPECT_EQ(browse.calls, (std::vector<std::string>{"NotesInitExtended"}));
}

// The real opener path: an opener of our own, first on PATH, writes the arguments it received.
TEST(RvbrowseRun, TheOpenerReceivesTheAddressAsItsOneArgument) {
    const std::string bin = RootDirectory() + "/bin";
    const std::string record = RootDirectory() + "/opener.record";
    fs::create_directories(bin);
    // The script writes the argument count and then each argument in brackets, so an address split
    // in two would show as a count of 2. It writes to a temporary name and renames it at the end,
    // so the wait below cannot find a half-written record.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\n"
                                     << "{ echo \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > "
                                     << record << ".tmp && mv " << record << ".tmp " << record << "\n";
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    const char *inherited = std::getenv("PATH");
    // The inherited directories stay behind our own because the script itself needs mv from them.
    const std::string path = bin + ":" + (inherited != nullptr ? inherited : "/usr/bin:/bin");

    const RunOutput run = RunTool({"rvbrowse", {ProgramDirectory(), "specified", kAddress}, {{"PATH", path}}});
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    EXPECT_EQ(run.exitCode, 1);
    // The tool may end before the opener has written its record, so the test polls for the file.
    // After 60 seconds the loop gives up and the comparison below fails instead of the test
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ReadFile(record), "1\n[" + kAddress + "]\n");

    // Without this the second wait would end at once on the first run's record.
    fs::remove(record);
    const RunOutput dash = RunTool({"rvbrowse", {ProgramDirectory(), "specified", "--version"}, {{"PATH", path}}});
    EXPECT_EQ(dash.exitCode, 1);
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < again) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The count is still 1: the prefix becomes part of the address and is not an argument of its
    // own.
    EXPECT_EQ(ReadFile(record), "1\n[./--version]\n");
}

} // namespace
