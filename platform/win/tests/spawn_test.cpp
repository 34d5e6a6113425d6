// CreateProcessA and CloseHandle: a program started with its arguments split as Windows splits a command line,
// without a shell, in a process group of its own, with its handles closed once; the error numbers of programs that
// cannot start.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "win/error.h"
#include "win/process.h"

#include "tests/support/ScratchFolder.h"

namespace {

// Writes its arguments after the first, one a line, then its process id and process group, to the file the first
// argument names; the file appears whole.
const char kRecorder[] = "#!/bin/sh\n"
                         "out=$1; shift\n"
                         "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                         "  stat=$(cat /proc/$$/stat); set -- ${stat##*) }\n"
                         "  echo \"pid $$ pgrp $3\"; } >\"$out.part\"\n"
                         "mv \"$out.part\" \"$out\"\n";

std::string ReadWhenThere(const std::string &path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SpawnTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder_ = (directory_ / "record installer.sh").string();
        std::ofstream(recorder_) << kRecorder; // no execute bit: the layer gives it one
    }

    const test_support::ScratchFolder folder_{"spawn-test-"};
    const std::filesystem::path directory_ = folder_.Path();
    std::string recorder_;
};

TEST_F(SpawnTest, ProgramGetsItsArgumentsVerbatimInANewProcessGroup) {
    const struct {
        std::string arguments; // the command line after the program and the output file
        std::vector<std::string> received;
    } rows[] = {
        {"silent", {"silent"}},
        {"\"two words\"  tab\there", {"two words", "tab", "here"}},
        {"$(touch injected) ;touch injected2 `id` >redirected",
         {"$(touch", "injected)", ";touch", "injected2", "`id`", ">redirected"}},
        {"back\\slash \\\"quoted\\\" \"a\"\"b\" \"c\\\\\" d\\\\\\\"e",
         {"back\\slash", "\"quoted\"", "a\"b", "c\\", "d\\\"e"}},
        {"\"\"", {""}},
    };
    int run = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments);
        const std::string out = (directory_ / ("out" + std::to_string(run++))).string();
        std::string commandLine = "\"" + recorder_ + "\" \"" + out + "\" " + row.arguments;
        win::STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        win::PROCESS_INFORMATION process{};
        ASSERT_TRUE(win::CreateProcessA(recorder_.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                        win::CREATE_NEW_PROCESS_GROUP, nullptr, directory_.c_str(), &startup,
                                        &process));
        EXPECT_TRUE(win::CloseHandle(process.hProcess));
        EXPECT_TRUE(win::CloseHandle(process.hThread));
        EXPECT_FALSE(win::CloseHandle(process.hThread));
        EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);

        std::istringstream lines(ReadWhenThere(out));
        std::vector<std::string> received;
        std::string line;
        std::string ids;
        while (std::getline(lines, line))
            received.push_back(line);
        ASSERT_FALSE(received.empty());
        ids = received.back();
        received.pop_back();
        EXPECT_EQ(received, row.received);
        const std::string pid = std::to_string(process.dwProcessId);
        EXPECT_EQ(ids, "pid " + pid + " pgrp " + pid); // leads a group of its own
    }
    EXPECT_NE(::getpgrp(), 0);
    for (const char *shellWork : {"injected", "injected2", "redirected"})
        EXPECT_FALSE(std::filesystem::exists(directory_ / shellWork)) << shellWork;
}

// The server's tasks block a terminal's stop signals; a program they start must not inherit that, or a Ctrl-C or
// hang-up meant for it would be lost.
TEST_F(SpawnTest, ProgramStartsWithNoSignalBlocked) {
    const std::string script = (directory_ / "mask.sh").string();
    // The shell reads its own mask with builtins: a program it forks would see it while the fork blocks everything.
    std::ofstream(script) << "#!/bin/sh\nwhile read -r key value; do [ \"$key\" = SigBlk: ] && echo \"$value\"; done "
                             "</proc/$$/status >\"$1.part\"; mv \"$1.part\" \"$1\"\n";
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stops, &before), 0);
    const std::string out = (directory_ / "mask").string();
    std::string commandLine = "\"" + script + "\" \"" + out + "\"";
    win::STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    win::PROCESS_INFORMATION process{};
    const bool started = win::CreateProcessA(script.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                             directory_.c_str(), &startup, &process);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(started);
    win::CloseHandle(process.hProcess);
    win::CloseHandle(process.hThread);
    EXPECT_EQ(ReadWhenThere(out), "0000000000000000\n");
}

TEST_F(SpawnTest, ProgramsThatCannotStartGiveTheirErrorNumbers) {
    const std::string text = (directory_ / "notes.txt").string();
    std::ofstream(text) << "not a program\n";
    const struct {
        std::string program;
        win::DWORD error;
    } rows[] = {
        {(directory_ / "missing.exe").string(), win::ERROR_FILE_NOT_FOUND},
        {(directory_ / "no-such-folder" / "setup.exe").string(), win::ERROR_FILE_NOT_FOUND},
        {text, win::ERROR_BAD_EXE_FORMAT},
        {directory_.string(), win::ERROR_ACCESS_DENIED},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.program);
        std::string commandLine = "\"" + row.program + "\" silent";
        win::STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        win::PROCESS_INFORMATION process{};
        win::SetLastError(0);
        EXPECT_FALSE(win::CreateProcessA(row.program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                         win::CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process));
        EXPECT_EQ(win::GetLastError(), row.error);
        EXPECT_EQ(process.hProcess, nullptr);
    }
}

} // namespace
