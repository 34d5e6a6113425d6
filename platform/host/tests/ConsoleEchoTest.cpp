/* ConsoleEchoTest.cpp - the echo shows what the console log gains, each line whole, escaped and in order, once:
 * nothing the log held before, a line only once it has ended, a line beyond the longest in pieces; it follows a log
 * replaced by a new file from that file's start and one cut back from its new end; and its own thread shows lines
 * written meanwhile, in order. */
#include "ConsoleEcho.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/ScratchFolder.h"

namespace {

using host::ConsoleEcho;

class ConsoleEchoTest : public ::testing::Test {
protected:
    // Appends as the server and its tasks do: whole writes at the end of the file.
    void Append(const std::string &text) {
        const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    ConsoleEcho::Output Collect() {
        return [this](std::string_view lines) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                shown_ += lines;
            }
            grown_.notify_all();
        };
    }
    std::string Shown() {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }
    // What has been shown once it is `size` bytes long, or at the deadline.
    std::string ShownOnceItHas(std::size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        grown_.wait_for(lock, std::chrono::seconds(30), [&] { return shown_.size() >= size; });
        return shown_;
    }

    test_support::ScratchFolder folder_{"host-echo-"};
    const std::string log_ = folder_.File("console.log");
    std::mutex mutex_;
    std::condition_variable grown_;
    std::string shown_;
};

TEST_F(ConsoleEchoTest, ShowsEachLineOnceWholeEscapedAndInOrderFromItsStartOn) {
    Append("before the echo\n");
    ConsoleEcho echo(log_, Collect());
    Append("one\ntw");
    echo.Show();
    EXPECT_EQ(Shown(), "one\n");
    Append("o\nbell\a and \x1B[31mred\n");
    echo.Show();
    echo.Show();
    EXPECT_EQ(Shown(), "one\ntwo\nbell\\x07 and \\x1B[31mred\n");
}

TEST_F(ConsoleEchoTest, ALineLongerThanTheLongestIsShownInPieces) {
    ConsoleEcho echo(log_, Collect());
    const std::string longLine(ConsoleEcho::kLongestLine * 2 + 10, 'x');
    Append(longLine + "\nafter\n");
    echo.Show();
    const std::string piece(ConsoleEcho::kLongestLine, 'x');
    EXPECT_EQ(Shown(), piece + "\n" + piece + "\n" + std::string(10, 'x') + "\nafter\n");
}

TEST_F(ConsoleEchoTest, FollowsALogThatIsMadeLaterReplacedOrCutBack) {
    ConsoleEcho echo(log_, Collect()); // no log yet: the first one is read from its start
    echo.Show();
    Append("first\nhalf of a line");
    echo.Show();
    // Replaced: the new file from its start, and the old file's unended line is dropped.
    const std::string next = folder_.Write("next.log", "new one\n");
    ASSERT_EQ(std::rename(next.c_str(), log_.c_str()), 0);
    echo.Show();
    EXPECT_EQ(Shown(), "first\nnew one\n");
    // Cut back (a line that could not be written whole was taken back): on from the new end.
    ASSERT_EQ(::truncate(log_.c_str(), 4), 0);
    echo.Show();
    Append("again\n");
    echo.Show();
    EXPECT_EQ(Shown(), "first\nnew one\nagain\n");
}

TEST_F(ConsoleEchoTest, ItsThreadShowsWhatIsWrittenMeanwhileInOrder) {
    Append("before the echo\n"); // the log the echo opens, so that the lines the test writes are all in files it saw
    ConsoleEcho echo(log_, Collect());
    echo.Start(std::chrono::milliseconds(5));
    std::string expected;
    constexpr int kLines = 200;
    for (int i = 0; i < kLines; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        Append(line);
        expected += line;
        if (i == kLines / 2) { // the log replaced under the running echo
            const std::string next = folder_.Write("next.log", "replaced\n");
            ASSERT_EQ(std::rename(next.c_str(), log_.c_str()), 0);
            expected += "replaced\n";
        }
    }
    EXPECT_EQ(ShownOnceItHas(expected.size()), expected);
}

} // namespace
