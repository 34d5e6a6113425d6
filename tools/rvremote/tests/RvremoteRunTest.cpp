// Runs rvremote in a stand-in installation, against the running server stand-in and without one, and checks its
// lines, its exit code and the API calls it makes after the console call.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "domino/types.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/ToolInstallation.h"

namespace {

using namespace tool_test;

constexpr char kServer[] = "Mail1/Acme";
constexpr int kServerExitSeconds = 120;
constexpr int kSilentDeadlineMs = 1000;
constexpr int kSilentGenerousBoundSeconds = 30;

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
        std::vector<std::string> lines = {"server:  " + c.server, "command: " + c.command,
                                          "error:   " + std::to_string(c.status)};
        std::vector<std::string> calls = {"NotesTerm"}; // no answer to free
        if (c.status != 0) {
            lines.push_back("cause:   " + StatusText(c.status));
            calls.insert(calls.begin(), "OSLoadString");
        }
        EXPECT_EQ(remote.output.lines, lines);
        EXPECT_EQ(remote.output.exitCode, c.exitCode);
        EXPECT_EQ(remote.callsAfterConsole, calls);
    }
}

// A console that takes the connection and never answers: the tool ends at the console deadline and says why.
TEST(RvremoteRun, ASilentConsoleEndsAtItsDeadlineWithTheCause) {
    const std::string folder = DataDirectory() + "/.standin";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/console.sock";
    std::filesystem::remove(path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int connection = -1; // taken, never answered, and closed only once the tool has ended
    std::thread silent([listener, &connection] { connection = ::accept(listener, nullptr, nullptr); });

    ToolRun run = ToolCall("rvremote", {kServer, "show heartbeat"});
    run.environment.emplace_back("NSTANDIN_CONSOLE_MS", std::to_string(kSilentDeadlineMs));
    const auto start = std::chrono::steady_clock::now();
    const RunOutput output = RunTool(run);
    const auto took = std::chrono::steady_clock::now() - start;
    ::shutdown(listener, SHUT_RDWR); // wakes the accept when the tool never connected
    silent.join();
    if (connection >= 0)
        ::close(connection);
    ::close(listener);
    std::filesystem::remove(path);

    EXPECT_EQ(output.lines,
              (std::vector<std::string>{"server:  Mail1/Acme", "command: show heartbeat",
                                        "error:   " + std::to_string(ERR_SI_CONSOLE_TIMEOUT),
                                        "cause:   The server did not answer the console command in time"}));
    EXPECT_EQ(output.exitCode, 0);
    // The deadline is the point: the run ends long before the minute the tool used to wait.
    EXPECT_LT(took, std::chrono::seconds(kSilentGenerousBoundSeconds));
}

} // namespace
