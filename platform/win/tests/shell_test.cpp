// ShellExecuteA: the recorded form tests use, the refusals, and the real start of an opener found on PATH, which
// must receive the text as one argument, untouched by any shell.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "win/error.h"
#include "win/shell.h"

#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace win;

// A text a shell would cut at the "&" and split at the blank.
constexpr char kAddress[] = "https://example.test/?a=1&b=2 c;d";

// Turns the returned handle into a number, because ShellExecuteA reports its outcome as a small
// integer in a handle type.
std::intptr_t Open(const char *verb, const char *file, const char *parameters = nullptr,
                   const char *directory = nullptr) {
    return reinterpret_cast<std::intptr_t>(ShellExecuteA(nullptr, verb, file, parameters, directory, SW_SHOWNORMAL));
}

// A file that cannot be opened gives an empty string, so a missing record shows up as a failed
// comparison.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// PATH and PLATWIN_SHELL_LOG belong to the whole process. SetUp saves or clears them, and TearDown
// puts them right even after a fatal assertion has ended the test early.
class ShellCalls : public ::testing::Test {
protected:
    void SetUp() override {
        const char *path = std::getenv("PATH");
        savedPath = path != nullptr ? path : "";
        ::unsetenv("PLATWIN_SHELL_LOG");
    }
    void TearDown() override {
        ::setenv("PATH", savedPath.c_str(), 1);
        ::unsetenv("PLATWIN_SHELL_LOG");
    }
    // An opener on PATH that writes its working directory and its arguments, one a line, into "record".
    void InstallOpener() {
        const std::string bin = root + "/bin";
        fs::create_directory(bin);
        // The script writes to record.tmp and renames it at the end, so WaitForRecord cannot read
        // half a record. The stream closes with the statement, since a file still open for writing
        // could not be executed.
        std::ofstream(bin + "/xdg-open")
            << "#!/bin/sh\n"
            << "{ pwd; echo \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > " << root
            << "/record.tmp && mv " << root << "/record.tmp " << root << "/record\n";
        // The stream creates the file without an execute bit. The bin folder then goes in front of
        // the old PATH, so this opener is found first and the script can still find mv.
        fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
        ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    }
    std::string WaitForRecord() {
        // ShellExecuteA does not wait for the opener to finish, so the record is polled for. The
        // 60 seconds only limit a failing run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(root + "/record") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ReadFile(root + "/record");
    }

    const test_support::ScratchFolder folder{"platwin-shell-"};
    const std::string root = folder.Path();
    std::string savedPath;
};

TEST_F(ShellCalls, RecordedCallsAppendOneLineEachAndRefusalsRecordNothing) {
    const std::string log = root + "/shell.log";
    ::setenv("PLATWIN_SHELL_LOG", log.c_str(), 1);
    struct Case {
        const char *verb;
        const char *file;
        const char *parameters;
        std::intptr_t answer;
        DWORD error; // checked when the answer is a failure
    };
    // The verb must be exactly "open", in lower case. Empty parameters count as none, while real
    // ones are refused.
    const Case cases[] = {
        {"open", kAddress, nullptr, SHELL_EXECUTE_STARTED, 0},
        {"open", "second", "", SHELL_EXECUTE_STARTED, 0},
        {"edit", kAddress, nullptr, SE_ERR_NOASSOC, ERROR_INVALID_PARAMETER},
        {"Open", kAddress, nullptr, SE_ERR_NOASSOC, ERROR_INVALID_PARAMETER},
        {nullptr, kAddress, nullptr, SE_ERR_NOASSOC, ERROR_INVALID_PARAMETER},
        {"open", "", nullptr, SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {"open", nullptr, nullptr, SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {"open", kAddress, "--new-window", SE_ERR_NOASSOC, ERROR_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.verb ? c.verb : "(null)") + " " + (c.file ? c.file : "(null)"));
        // Cleared for each row so that an error left by the row before cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(Open(c.verb, c.file, c.parameters), c.answer);
        // Answers up to 32 are failures by the rule of ShellExecuteA; only then is the last error
        // checked.
        if (c.answer <= 32) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // Two of the eight rows succeed, and just those two lines are in the log.
    EXPECT_EQ(ReadFile(log), std::string("open\t") + kAddress + "\nopen\tsecond\n");
}

TEST_F(ShellCalls, TheOpenerReceivesTheTextAsOneArgumentInTheGivenDirectory) {
    InstallOpener();
    const std::string directory = root + "/bin";
    ASSERT_EQ(Open("open", kAddress, nullptr, directory.c_str()), SHELL_EXECUTE_STARTED);
    // The "1" is the argument count and the brackets mark where the argument begins and ends. A
    // split at the blank would give 2 and two bracketed lines.
    EXPECT_EQ(WaitForRecord(), directory + "\n1\n[" + kAddress + "]\n");
}

TEST_F(ShellCalls, AMissingOpenerIsAFailure) {
    ::setenv("PATH", root.c_str(), 1); // an empty folder
    SetLastError(0);
    // A refused verb gives this same answer; only the last error tells a missing opener from it.
    EXPECT_EQ(Open("open", kAddress), SE_ERR_NOASSOC);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

} // namespace
