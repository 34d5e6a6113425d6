// Tests of the report of an exception that reached a library entry: the text of each kind of exception, the console
// while there is no logger, and the log file once there is one.
#include "common/EscapedException.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/Logger.h"
#include "common/NsfNote.h"
#include "common/TextEncoding.h"

#include "tests/support/CapturedOutput.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestFiles.h"

namespace {

// Throws the value and catches it again to get the exception_ptr that a library entry would hold.
// As a template it keeps the exact type, which decides how the text is found.
template <typename Thrown> std::exception_ptr Caught(Thrown thrown) {
    try {
        throw thrown;
    } catch (...) {
        return std::current_exception();
    }
}

TEST(EscapedException, EachKindOfExceptionGivesItsTextOnTheConsoleWithoutLogger) {
    const struct {
        // One row for each way to a text: the wide message of the project's errors, converted to
        // UTF-8; what() of a standard exception; and a fixed text for anything else, such as an
        // int.
        std::exception_ptr caught;
        const char *line;
    } rows[] = {
        {Caught(NsfNote::NsfNoteError(L"Item \u00E9 missing")), "DllMain: Item \xC3\xA9 missing\n"},
        {Caught(std::runtime_error("socket closed")), "DllMain: socket closed\n"},
        {Caught(42), "DllMain: Unknown exception\n"},
    };
    for (const auto &row : rows) {
        // A new capture for each row, so that each line is compared alone.
        test_support::CapturedOutput console(STDOUT_FILENO);
        ReportEscapedException(L"DllMain", row.caught, nullptr);
        EXPECT_EQ(console.Take(), row.line);
    }
}

TEST(EscapedException, WithALoggerTheLineGoesToTheLogFileOnly) {
    test_support::ScratchFolder folder;
    Logger logger(folder.WidePath(), L"rv-", L".log", L"Ravelin(test)", L"%d-%m-%Y %H:%M:%S", 0, false);
    ASSERT_TRUE(logger.Open());
    test_support::CapturedOutput console(STDOUT_FILENO);
    ReportEscapedException(L"MainEntryPoint", Caught(std::logic_error("bad state")), &logger);
    EXPECT_EQ(console.Take(), "");
    const std::vector<std::string> lines = SplitCrLf(ReadWholeFile(WideToNarrow(logger.GetFilePath())));
    ASSERT_EQ(lines.size(), 2u);
    // The report is the second line of the file. Just its end is compared, as the part before the
    // tab is not fixed here.
    EXPECT_TRUE(lines[1].ends_with("\tMainEntryPoint: bad state")) << lines[1];
}

} // namespace
