/*
 * Checks the Logger against real files in scratch folders: a test opens a logger, writes through
 * it, then reads the file back and compares its lines. The file name depends on the moment of the
 * open, so a test asks GetFilePath after the open that matters to it. An open puts "STARTING LOG"
 * first if the level allows it, and a line logged while no file is open tries the open again.
 * Console output is captured from standard output, and the last tests use file locks and a forked
 * process to check sharing.
 */
#include "common/Logger.h"

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <regex>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/TextEncoding.h"

#include "tests/support/CapturedOutput.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestFiles.h"

namespace {

// The patterns that match stamps in this file are written for this format and have to change with
// it.
const std::wstring kDateFormat = L"%d-%m-%Y %H:%M:%S";

std::string Narrow(const std::wstring &text) {
    return WideToNarrow(text);
}

// Has to be called on the thread that logs, because the second number is the thread's own id. On
// the main thread of a process both numbers are equal.
std::string IdsOfThisThread() {
    return "(" + std::to_string(::getpid()) + ":" + std::to_string(::gettid()) + ")";
}

// The message part of a file line: what follows the stamp and the ids.
std::string MessageOf(const std::string &line) {
    // A line without ids is returned whole, so an unexpected line shows up in a failed comparison
    // rather than raising an exception.
    std::size_t tab = line.find(")\t");
    return tab == std::string::npos ? line : line.substr(tab + 2);
}

std::vector<std::string> MessagesIn(const std::string &path) {
    std::vector<std::string> messages;
    for (const std::string &line : SplitCrLf(ReadWholeFile(path))) {
        messages.push_back(MessageOf(line));
    }
    return messages;
}

} // namespace

TEST(Logger, FirstLineCarriesStampIdsAndStartingLog) {
    test_support::ScratchFolder folder;
    Logger logger(folder.WidePath(), L"Ravelin-rvschd-", L".log", L"Ravelin(rvschd)", kDateFormat, 2, false);
    ASSERT_TRUE(logger.Open());
    logger.LogNormal(L"second line");

    const std::string path = Narrow(logger.GetFilePath());
    const std::string name = std::filesystem::path(path).filename().string();
    // The name carries 14 digits: four for the year and two each for month, day, hour, minute and
    // second.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(Ravelin-rvschd-\d{14}\.log)"))) << name;
    EXPECT_EQ(std::filesystem::path(path).parent_path().string(), folder.Path());

    const std::vector<std::string> lines = SplitCrLf(ReadWholeFile(path));
    ASSERT_EQ(lines.size(), 2u);
    // The ids go into the pattern with their parentheses escaped, "(12:12)" becoming "\(12:12\)".
    // Unescaped they would form a group of their own, and match[1] would be the ids instead of the
    // message.
    const std::string ids = IdsOfThisThread();
    const std::regex stamped(R"(\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}\t)" +
                             std::regex_replace(ids, std::regex(R"([()])"), R"(\$&)") + R"(\t(.*))");
    // The match keeps iterators into the line it was made from, so the lines must stay alive and
    // unchanged while it is read.
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, stamped)) << lines[0];
    EXPECT_EQ(match[1], "STARTING LOG");
    ASSERT_TRUE(std::regex_match(lines[1], match, stamped)) << lines[1];
    EXPECT_EQ(match[1], "second line");
}

TEST(Logger, StampFollowsTheConfiguredFormat) {
    test_support::ScratchFolder folder;
    // Level 0 is enough for "STARTING LOG", so the opening line counts as a minimal message.
    Logger logger(folder.WidePath(), L"fmt-", L".log", L"L", L"[%Y]", 0, false);
    ASSERT_TRUE(logger.Open());
    const std::string line = SplitCrLf(ReadWholeFile(Narrow(logger.GetFilePath()))).at(0);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{4}\]\t\(\d+:\d+\)\tSTARTING LOG)"))) << line;

    // A stamp that does not fit its buffer is left empty; the line is still written.
    Logger longStamp(folder.WidePath(), L"long-", L".log", L"L", std::wstring(300, L'x'), 0, false);
    ASSERT_TRUE(longStamp.Open());
    const std::string first = SplitCrLf(ReadWholeFile(Narrow(longStamp.GetFilePath()))).at(0);
    // With an empty stamp the line begins with the tab, so the ids and the message keep their
    // columns.
    EXPECT_EQ(first, "\t" + IdsOfThisThread() + "\tSTARTING LOG");
}

TEST(Logger, WritesOnlyMessagesAtOrBelowItsLevel) {
    const char *names[] = {"minimal", "low", "normal", "high", "debug"};
    for (std::int32_t writerLevel = 0; writerLevel <= 4; ++writerLevel) {
        // A fresh folder for each level keeps the runs apart: the prefix is the same, and two
        // opens within one second would otherwise continue one file.
        test_support::ScratchFolder folder;
        Logger logger(folder.WidePath(), L"lvl-", L".log", L"L", kDateFormat, writerLevel, false);
        ASSERT_TRUE(logger.Open());
        logger.LogMinimal(L"minimal");
        logger.LogLow(L"low");
        logger.LogNormal(L"normal");
        logger.LogHigh(L"high");
        logger.LogDebug(L"debug");
        std::vector<std::string> expected = {"STARTING LOG"};
        // The index into names is the message level. A writer at level 2 is thus expected to hold
        // "STARTING LOG", "minimal", "low" and "normal", and nothing of levels 3 and 4.
        for (std::int32_t messageLevel = 0; messageLevel <= writerLevel; ++messageLevel) {
            expected.push_back(names[messageLevel]);
        }
        EXPECT_EQ(MessagesIn(Narrow(logger.GetFilePath())), expected) << "writer level " << writerLevel;
        EXPECT_EQ(logger.IsNormalLevel(), writerLevel >= 2);
    }
}

TEST(Logger, NegativeLevelWritesNothingAndEchoesNoOpenFailure) {
    test_support::ScratchFolder folder;
    // Echo is on here, so the empty console at the end is due to the negative level alone. The
    // open itself still succeeds and creates a file, which stays empty because even "STARTING LOG"
    // is above the level.
    Logger quiet(folder.WidePath(), L"q-", L".log", L"L", kDateFormat, -1, true);
    test_support::CapturedOutput console(STDOUT_FILENO);
    ASSERT_TRUE(quiet.Open());
    quiet.LogMinimal(L"not written");
    EXPECT_TRUE(ReadWholeFile(Narrow(quiet.GetFilePath())).empty());

    // The folder does not exist, so this open fails; at level 0 or higher such a failure is
    // reported on the console.
    Logger missing(folder.WidePath() + L"/absent", L"q-", L".log", L"L", kDateFormat, -1, true);
    EXPECT_FALSE(missing.Open());
    EXPECT_EQ(console.Take(), "");
}

TEST(Logger, FailedOpenIsEchoedAndRetriedByTheNextLine) {
    test_support::ScratchFolder folder;
    const std::wstring directory = folder.WidePath() + L"/later";
    Logger logger(directory, L"rv-", L".log", L"Ravelin(rvsmtp)", kDateFormat, 2, false);
    test_support::CapturedOutput opening(STDOUT_FILENO);
    // The echo flag is off, yet the failure is expected on the console: with no file to write to,
    // that is where the report goes.
    EXPECT_FALSE(logger.Open());
    const std::string console = opening.Take();
    // The path is known even after a failed open and names the file that was tried.
    const std::string path = Narrow(logger.GetFilePath());
    // A reverse search limited to position 0 can match only at the start, so this tests for a
    // prefix.
    EXPECT_EQ(path.rfind(Narrow(directory) + "/rv-", 0), 0u) << path;
    // The dots of the path are escaped so that each stands for itself in the pattern. The
    // parentheses of the label are escaped for the same reason.
    EXPECT_TRUE(std::regex_match(console, std::regex(R"(\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}   Ravelin\(rvsmtp\): )"
                                                     R"(Could not open file: )" +
                                                     std::regex_replace(path, std::regex(R"([.])"), R"(\.)") + "\n")))
        << console;

    // Still no folder: the next line tries again and is lost with its failed open.
    test_support::CapturedOutput lost(STDOUT_FILENO);
    logger.LogNormal(L"lost");
    EXPECT_NE(lost.Take().find("Could not open file: "), std::string::npos);

    // Once the folder exists, the line that opens the file is written after "STARTING LOG".
    std::filesystem::create_directory(Narrow(directory));
    logger.LogNormal(L"kept");
    // The path is asked for again because the clock is not fixed here: a retry in a later second
    // makes a new name.
    EXPECT_EQ(MessagesIn(Narrow(logger.GetFilePath())), (std::vector<std::string>{"STARTING LOG", "kept"}));
}

TEST(Logger, UnwritableFolderLeavesTheProgramGoingOn) {
    // A log "folder" that is a plain file cannot take a log file, whatever the user's rights.
    test_support::ScratchFolder folder;
    const std::string notAFolder = folder.File("Ravelin");
    std::ofstream(notAFolder) << "x";
    // The path is widened byte by byte, which holds only while it is plain ASCII.
    Logger logger(std::wstring(notAFolder.begin(), notAFolder.end()), L"ro-", L".log", L"L", kDateFormat, 2, false);
    test_support::CapturedOutput output(STDOUT_FILENO);
    EXPECT_FALSE(logger.Open());
    // This line makes a second attempt at the open, which fails as well; neither attempt may throw
    // or end the program.
    logger.LogMinimal(L"lost");
    const std::string console = output.Take();
    EXPECT_NE(console.find("Could not open file: " + notAFolder + "/ro-"), std::string::npos) << console;
    // The plain file that stands in the folder's place keeps its content.
    EXPECT_EQ(ReadWholeFile(notAFolder), "x");
}

TEST(Logger, CloseThenNextLineOpensAgainAndKeepsItsText) {
    test_support::ScratchFolder folder;
    Logger logger(folder.WidePath(), L"c-", L".log", L"L", kDateFormat, 2, false);
    ASSERT_TRUE(logger.Open());
    logger.LogNormal(L"one");
    const std::string firstPath = Narrow(logger.GetFilePath());
    logger.Close();
    logger.LogNormal(L"two");
    const std::string secondPath = Narrow(logger.GetFilePath());
    std::vector<std::string> second = MessagesIn(secondPath);
    // The real clock may or may not pass into a new second between the two opens, so both outcomes
    // are accepted. LoggerClockTest fixes the clock and checks each of them by itself.
    if (firstPath == secondPath) {
        // Reopened within the same second: the file is continued, not emptied.
        EXPECT_EQ(second, (std::vector<std::string>{"STARTING LOG", "one", "STARTING LOG", "two"}));
    } else {
        EXPECT_EQ(second, (std::vector<std::string>{"STARTING LOG", "two"}));
        EXPECT_EQ(MessagesIn(firstPath), (std::vector<std::string>{"STARTING LOG", "one"}));
    }
}

TEST(Logger, EchoFollowsFlagAndArguments) {
    test_support::ScratchFolder folder;
    Logger logger(folder.WidePath(), L"e-", L".log", L"Label", kDateFormat, 2, false);
    ASSERT_TRUE(logger.Open());

    test_support::CapturedOutput output(STDOUT_FILENO);
    logger.LogNormal(L"file only");
    // The two flags choose the console and the file separately from the logger's own echo setting;
    // with both false the text is dropped although its level would pass.
    logger.Log(L"console only", true, false, 2);
    logger.Log(L"nowhere", false, false, 2);
    const std::string console = output.Take();
    // A console line has the stamp, three spaces and the label, without the ids, and ends in a
    // bare line feed.
    EXPECT_TRUE(std::regex_match(console, std::regex(R"(\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}   Label: console only\n)")))
        << console;
    EXPECT_EQ(MessagesIn(Narrow(logger.GetFilePath())), (std::vector<std::string>{"STARTING LOG", "file only"}));

    // The flag can be changed on an open logger and applies from the next line on.
    logger.echo = true;
    test_support::CapturedOutput echo(STDOUT_FILENO);
    // High is level 3 and the writer stands at 2, so the line reaches neither the file nor the
    // console: echo does not get round the level.
    logger.LogHigh(L"too detailed");
    logger.LogLow(L"both");
    const std::string echoed = echo.Take();
    EXPECT_NE(echoed.find("   Label: both\n"), std::string::npos);
    EXPECT_EQ(echoed.find("too detailed"), std::string::npos);
    EXPECT_EQ(MessagesIn(Narrow(logger.GetFilePath())).back(), "both");
}

TEST(Logger, LinesAreUtf8WithCrLfInsideAndAtTheEnd) {
    test_support::ScratchFolder folder;
    Logger logger(folder.WidePath(), L"u-", L".log", L"L", kDateFormat, 2, false);
    ASSERT_TRUE(logger.Open());
    logger.LogNormal(L"caf\u00e9 first\nsecond\r\nthird \u4e2d");
    const std::string content = ReadWholeFile(Narrow(logger.GetFilePath()));
    // A bare line feed becomes CR LF, while an existing CR LF stays as it is and does not turn
    // into CR CR LF. The characters outside ASCII appear as their UTF-8 bytes.
    const std::string expectedTail = "\tcaf\xc3\xa9 first\r\nsecond\r\nthird \xe4\xb8\xad\r\n";
    ASSERT_GE(content.size(), expectedTail.size());
    EXPECT_EQ(content.substr(content.size() - expectedTail.size()), expectedTail);
}

TEST(Logger, ControlCharactersAreShownEscapedAndOthersCannotReadTheFile) {
    test_support::ScratchFolder folder;
    Logger logger(folder.WidePath(), L"c-", L".log", L"L", kDateFormat, 2, false);
    ASSERT_TRUE(logger.Open());
    // The null is added as a single character, because a string built from a literal would end at
    // it and lose what follows.
    logger.LogNormal(std::wstring(L"a\rb\x1b[2Jc") + L'\0' + L"d\x7f\x9b\tend\nnext");
    const std::string path = Narrow(logger.GetFilePath());
    const std::string content = ReadWholeFile(path);
    const std::string expectedTail = "\ta\\x0Db\\x1B[2Jc\\x00d\\x7F\\u009B\tend\r\nnext\r\n";
    ASSERT_GE(content.size(), expectedTail.size());
    EXPECT_EQ(content.substr(content.size() - expectedTail.size()), expectedTail);
    // The expected rights are 0640: the owner reads and writes, the group reads, others get
    // nothing.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

namespace {

// Writes lines of a fixed length and returns (largest size before the first wrap, size right after it).
std::pair<std::uintmax_t, std::uintmax_t> SizesAroundWrap(Logger &logger, std::size_t lineLength, int maxLines) {
    const std::string path = WideToNarrow(logger.GetFilePath());
    std::uintmax_t previous = std::filesystem::file_size(path);
    for (int count = 0; count < maxLines; ++count) {
        logger.LogMinimal(std::wstring(lineLength, L'a' + count % 26));
        std::uintmax_t now = std::filesystem::file_size(path);
        if (now < previous) {
            return {previous, now};
        }
        previous = now;
    }
    return {previous, 0};
}

} // namespace

TEST(Logger, FileStartsOverAtItsSizeLimit) {
    struct Case {
        std::int32_t constructedLevel;
        std::int32_t laterLevel;
        std::uintmax_t limit;
    };
    // The middle case raises the level from 2 to 4 after the open and still expects 500,000: the
    // limit follows the level the logger was constructed with. It is 1,000,000 for level 4.
    const Case cases[] = {{2, 2, 500000}, {2, 4, 500000}, {4, 4, 1000000}};
    for (const Case &c : cases) {
        test_support::ScratchFolder folder;
        Logger logger(folder.WidePath(), L"s-", L".log", L"L", kDateFormat, c.constructedLevel, false);
        ASSERT_TRUE(logger.Open());
        logger.level = c.laterLevel;
        // With stamp, ids and line end a line comes to somewhat over 1,000 bytes, so 1,200 of them
        // pass even the larger limit.
        const std::size_t textLength = 997;
        auto [before, after] = SizesAroundWrap(logger, textLength, 1200);
        ASSERT_NE(after, 0u) << "no wrap for limit " << c.limit;
        // The line that started below the limit was written whole; the next one began an empty file.
        EXPECT_GE(before, c.limit);
        // After the wrap the file holds one line, so its size is the length of a line. The last
        // line before it began below the limit and can overshoot by less than that. With lines of
        // 1,033 bytes, a size of 500,020 lies between 500,000 and 501,033.
        EXPECT_LT(before, c.limit + after);
        const std::vector<std::string> lines = SplitCrLf(ReadWholeFile(WideToNarrow(logger.GetFilePath())));
        // Starting over writes no new "STARTING LOG"; the line that caused it stands alone.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(MessageOf(lines[0]).size(), textLength);
    }
}

// A report keeps its first lines however long it grows.
TEST(Logger, AFileThatNeverWrapsKeepsItsFirstLinePastTheLimit) {
    test_support::ScratchFolder folder;
    Logger logger(folder.WidePath(), L"n-", L".log", L"L", kDateFormat, 2, false, Logger::Wrap::Never);
    ASSERT_TRUE(logger.Open());
    logger.LogNormal(L"first");
    // 600 lines of over 1,000 bytes make more than 600,000 bytes, well past the limit at which a
    // level 2 logger would otherwise start over.
    for (int n = 0; n < 600; ++n)
        logger.LogNormal(std::wstring(997, L'x'));
    const std::vector<std::string> lines = SplitCrLf(ReadWholeFile(WideToNarrow(logger.GetFilePath())));
    // "STARTING LOG", "first" and the 600 long lines.
    ASSERT_EQ(lines.size(), 602u);
    EXPECT_EQ(MessageOf(lines[0]), "STARTING LOG");
    EXPECT_EQ(MessageOf(lines[1]), "first");
    EXPECT_GT(std::filesystem::file_size(WideToNarrow(logger.GetFilePath())), 500000u);
}

TEST(Logger, HoldsASharedLockWhileOpen) {
    test_support::ScratchFolder folder;
    Logger logger(folder.WidePath(), L"k-", L".log", L"L", kDateFormat, 2, false);
    ASSERT_TRUE(logger.Open());
    const std::string path = Narrow(logger.GetFilePath());
    // The probe opens the file anew because flock belongs to the opening, not to the process; so
    // its request conflicts with the logger's lock even though both are in one process.
    int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    // LOCK_NB makes the call fail at once instead of waiting for a lock that this same thread
    // would have to release.
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    logger.Close();
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
}

TEST(Logger, LinesStayWholeWithEightThreadsInTwoProcesses) {
    test_support::ScratchFolder folder;
    // Level 4 gives the larger limit, so every line written stays in the file.
    Logger logger(folder.WidePath(), L"m-", L".log", L"L", kDateFormat, 4, false);
    // The open comes before the fork, so both processes write through the same opening and the
    // file gets a single "STARTING LOG". In LoggerClockTest each process opens the file for
    // itself.
    ASSERT_TRUE(logger.Open());
    const int threads = 8;
    const int linesPerThread = 100;
    auto writeFromThreads = [&](const std::string &tag) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int n = 0; n < linesPerThread; ++n) {
                    // Long texts make a torn or mixed line likely if writes were not whole.
                    std::wstring text = std::wstring(tag.begin(), tag.end()) + L"-" + std::to_wstring(t) + L"-" +
                                        std::to_wstring(n) + L" " + std::wstring(300, L'a' + t);
                    logger.LogNormal(text);
                }
            });
        }
        for (std::thread &worker : workers) {
            worker.join();
        }
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends without running destructors or further tests, which belong to the parent.
    if (child == 0) {
        writeFromThreads("child");
        ::_exit(0);
    }
    writeFromThreads("parent");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string content = ReadWholeFile(Narrow(logger.GetFilePath()));
    const std::vector<std::string> lines = SplitCrLf(content);
    // One opening line and 2 * 8 * 100 messages make 1601.
    ASSERT_EQ(lines.size(), 1u + 2u * threads * linesPerThread);
    // Group 3 takes the first filling letter and the back reference asks for 299 more of the same,
    // 300 in all. A line cut short or mixed with another cannot match. The thread number is a
    // single digit, which allows up to ten threads.
    const std::regex whole(
        R"(\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}\t\(\d+:\d+\)\t(parent|child)-(\d)-\d+ ([a-h])\3{299})");
    std::map<std::string, int> perWriter;
    for (std::size_t index = 1; index < lines.size(); ++index) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[index], match, whole)) << "line " << index << ": " << lines[index];
        // Letter and thread number have to agree: thread 3 fills with 'd', and 'd' - 'a' is 3.
        EXPECT_EQ(match[3].str()[0] - 'a', match[2].str()[0] - '0');
        ++perWriter[match[1].str() + match[2].str()];
    }
    // Two processes with eight threads each give 16 writers, and each must have all its lines in
    // the file.
    EXPECT_EQ(perWriter.size(), 16u);
    for (const auto &[writer, count] : perWriter) {
        EXPECT_EQ(count, linesPerThread) << writer;
    }
}
