// Tests of the log writer on the API's clock: names and stamps follow the stand-in's time, a reopen within the same
// second continues the file, and two processes that open the same name share it line by line.
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "domino/standin.h"

#include "common/Logger.h"
#include "common/TextFile.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestFiles.h"

namespace {

using LoggerClockTest = domino_test::DominoTest;

// The expected file names and stamps below spell out this instant, such as 20270115080000, so a
// new value means new literals too.
constexpr long long kFixedTime = 1800000000; // 15-01-2027 08:00:00 UTC

// Gives the text after the stamp and ids of each line, in file order: "08:00:00\t(12:12)\tSTARTING
// LOG" yields "STARTING LOG". Each line must contain ")\t".
std::vector<std::string> Messages(const std::string &path) {
    std::vector<std::string> messages;
    for (const std::string &line : SplitCrLf(ReadWholeFile(path))) {
        messages.push_back(line.substr(line.find(")\t") + 2));
    }
    return messages;
}

} // namespace

TEST_F(LoggerClockTest, NameAndStampFollowTheApiClock) {
    NSTANDIN_SetClock(1, kFixedTime);
    test_support::ScratchFolder folder;
    Logger logger(folder.WidePath(), L"Ravelin-rvschd-", L".log", L"L", L"%d-%m-%Y %H:%M:%S", 2, false);
    ASSERT_TRUE(logger.Open());
    EXPECT_EQ(logger.GetFilePath(), folder.WidePath() + L"/Ravelin-rvschd-20270115080000.log");
    const std::string first = SplitCrLf(ReadWholeFile(folder.File("Ravelin-rvschd-20270115080000.log"))).at(0);
    // The stamp takes 19 characters and the tab is the twentieth.
    EXPECT_EQ(first.substr(0, 20), "15-01-2027 08:00:00\t");
}

TEST_F(LoggerClockTest, ReopenWithinTheSameSecondContinuesTheFile) {
    NSTANDIN_SetClock(1, kFixedTime);
    test_support::ScratchFolder folder;
    Logger logger(folder.WidePath(), L"r-", L".log", L"L", L"%H:%M:%S", 2, false);
    ASSERT_TRUE(logger.Open());
    logger.LogNormal(L"before close");
    logger.Close();
    // Logging on a closed logger opens it again by itself. The name comes from the time of the
    // open, so an unchanged clock leads back to the same file, which gets a second "STARTING LOG".
    logger.LogNormal(L"after close");
    EXPECT_EQ(Messages(folder.File("r-20270115080000.log")),
              (std::vector<std::string>{"STARTING LOG", "before close", "STARTING LOG", "after close"}));

    // A second later the next open takes a new name.
    logger.Close();
    // The clock has to move before the next line is logged, because that line does the open and so
    // fixes the name.
    NSTANDIN_SetClock(1, kFixedTime + 1);
    logger.LogNormal(L"next second");
    EXPECT_EQ(Messages(folder.File("r-20270115080001.log")), (std::vector<std::string>{"STARTING LOG", "next second"}));
}

TEST_F(LoggerClockTest, TwoProcessesOpeningOneNameShareItLineByLine) {
    NSTANDIN_SetClock(1, kFixedTime);
    test_support::ScratchFolder folder;
    const int threads = 8;
    const int linesPerThread = 60;
    // Each process builds its own Logger here, so the file is opened twice and carries two
    // "STARTING LOG" lines. Level 4 lets debug lines through and gives the larger size limit: 960
    // lines of at least 524 bytes pass 500,000 and would otherwise start the file over.
    auto run = [&](const std::wstring &tag) {
        Logger logger(folder.WidePath(), L"p-", L".log", L"L", L"%H:%M:%S", 4, false);
        if (!logger.Open()) {
            return false;
        }
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value because the loop goes on changing it; the
            // rest may be captured by reference since the workers are joined before this function
            // returns.
            workers.emplace_back([&, t] {
                for (int n = 0; n < linesPerThread; ++n) {
                    logger.LogDebug(tag + std::to_wstring(t) + L" " + std::wstring(500, L'a' + t));
                }
            });
        }
        for (std::thread &worker : workers) {
            worker.join();
        }
        return true;
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit, so it runs neither the remaining checks nor the destructors of
    // objects the parent still uses.
    if (child == 0) {
        ::_exit(run(L"child") ? 0 : 1);
    }
    // A failure here must not end the test early, or the child would not be waited for.
    EXPECT_TRUE(run(L"parent"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::vector<std::string> messages = Messages(folder.File("p-20270115080000.log"));
    ASSERT_EQ(messages.size(), 2u + 2u * threads * linesPerThread);
    int starts = 0;
    std::map<std::string, int> perWriter;
    for (const std::string &message : messages) {
        if (message == "STARTING LOG") {
            ++starts;
            continue;
        }
        // "child3 ddd..." splits into the writer "child3" and its filling; digit 3 gives 'a' + 3 =
        // 'd', so text from another thread would show.
        const std::size_t blank = message.find(' ');
        ASSERT_NE(blank, std::string::npos) << message;
        const std::string writer = message.substr(0, blank);
        const char fill = static_cast<char>('a' + (writer.back() - '0'));
        ASSERT_EQ(message.substr(blank + 1), std::string(500, fill)) << message.substr(0, 40);
        ++perWriter[writer];
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(perWriter.size(), 16u);
    for (const auto &[writer, count] : perWriter) {
        EXPECT_EQ(count, linesPerThread) << writer;
    }
}
