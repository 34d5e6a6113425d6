// Runs rvremote in a stand-in installation, against the running server stand-in and without one, and checks its
// lines, its exit code and the API calls it makes after the console call.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/types.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/ToolInstallation.h"

namespace {

using namespace tool_test;

constexpr char kServer[] = "Mail1/Acme";
constexpr int kServerExitSeconds = 120;

struct Remote {
    RunOutput output;
    std::vector<std::string> callsAfterConsole; // the API calls that follow the console call
};

Remote RunRemote(const std::string &server, const std::string &command, const std::string &inject = "") {
    const std::string callLog = NewCallLogPath();
    ToolRun run = ToolCall("rvremote", {server, command}, inject);
    run.environment.emplace_back("NSTANDIN_CALLLOG", callLog);
    Remote remote{RunTool(run), {}};
    const std::vector<std::string> calls = CalledFunctions(callLog);
    std::size_t consoleCalls = 0;
    for (const std::string &call : calls) {
        if (call == "NSFRemoteConsole") {
            ++consoleCalls;
            remote.callsAfterConsole.clear();
        } else {
            remote.callsAfterConsole.push_back(call);
        }
    }
    EXPECT_EQ(consoleCalls, 1u) << "the command is sent exactly once";
    EXPECT_EQ(remote.output.errorOutput, "");
    return remote;
}

// The server's answers end with a line end, which the tool prints as it came, followed by its own.
TEST(RvremoteRun, CommandsReachTheRunningServerAndQuitStopsItWithItsTasks) {
    ServerProcess server;
    server.Start();
    const std::vector<std::string> freedAnswer = {"OSLockObject", "OSUnlockObject", "OSMemFree", "NotesTerm"};
    struct Case {
        std::string command;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"show heartbeat", "Mail1/Acme is alive"},
        {"no such command", "Unknown command: no such command"}, // the server's verdict, status 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const Remote remote = RunRemote(kServer, c.command);
        EXPECT_EQ(remote.output.lines, (std::vector<std::string>{"server:  Mail1/Acme", "command: " + c.command,
                                                                 "result:  " + c.answer, ""}));
        EXPECT_EQ(remote.output.exitCode, 1);
        EXPECT_EQ(remote.callsAfterConsole, freedAnswer);
    }

    const Remote quit = RunRemote(kServer, "quit");
    EXPECT_EQ(quit.output.lines,
              (std::vector<std::string>{"server:  Mail1/Acme", "command: quit", "result:  Server shutting down", ""}));
    EXPECT_EQ(quit.output.exitCode, 1);
    EXPECT_EQ(server.WaitForExit(kServerExitSeconds), 0);
    EXPECT_FALSE(server.GroupStillRunsAfter(kServerExitSeconds)) << "a task outlived the server";
}

// Without an answer the status is printed whole, as an unsigned number, and decides the exit code alone.
TEST(RvremoteRun, WithoutAnAnswerTheStatusIsPrintedAndDecidesTheExitCode) {
    struct Case {
        std::string server;
        std::string command;
        std::string inject;
        STATUS status;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {kServer, "show heartbeat", "", 0x3E0B, 0}, // no server listening
        {"", "show heartbeat", "", 0x3E0B, 0},      // the local server, not running either
        {"Other/Acme", "show heartbeat", "", 0x3E0B, 0},
        {kServer, "", "", 0x3E0E, 0}, // the API, not the tool, refuses an empty command
        {kServer, "show heartbeat", "NSFRemoteConsole=0xC123", 0xC123, 0},
        {kServer, "show heartbeat", "NSFRemoteConsole=0", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("'" + c.server + "' '" + c.command + "' " + c.inject);
        const Remote remote = RunRemote(c.server, c.command, c.inject);
        EXPECT_EQ(remote.output.lines, (std::vector<std::string>{"server:  " + c.server, "command: " + c.command,
                                                                 "error:   " + std::to_string(c.status)}));
        EXPECT_EQ(remote.output.exitCode, c.exitCode);
        EXPECT_EQ(remote.callsAfterConsole, (std::vector<std::string>{"NotesTerm"})) << "no answer to free";
    }
}

} // namespace
