/* LineReaderTest.cpp - the reader's time-out is per line: bytes that trickle in without ending the line do not
 * extend it, while a line that arrives whole in time is read. */
#include "LineReader.h"

#include <atomic>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

class SocketPair {
public:
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    ~SocketPair() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int Reader() const { return fds_[0]; }
    void Send(const std::string &bytes) const {
        EXPECT_EQ(::send(fds_[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }

private:
    int fds_[2] = {-1, -1};
};

TEST(LineReader, ATrickleDoesNotExtendTheTimeOut) {
    SocketPair sockets;
    constexpr int kTimeoutMs = 300;
    constexpr auto kTrickleFor = std::chrono::seconds(30);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const auto end = Clock::now() + kTrickleFor;
        while (!stop && Clock::now() < end) {
            sockets.Send("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    host::LineReader reader(sockets.Reader(), kTimeoutMs);
    std::string line;
    bool complete = false;
    const auto start = Clock::now();
    const bool read = reader.Next(line, complete);
    const auto waited = Clock::now() - start;
    stop = true;
    trickle.join();
    EXPECT_FALSE(read);
    EXPECT_TRUE(reader.TimedOut());
    // Held for the whole trickle, the reader would have waited its 30 s; a loaded machine stays far below that.
    EXPECT_LT(waited, kTrickleFor / 2);
}

TEST(LineReader, LinesInTimeAndTheCallersDeadline) {
    SocketPair sockets;
    host::LineReader reader(sockets.Reader(), 60 * 1000);
    sockets.Send("EHLO a\r\nNOOP\n");
    std::string line;
    bool complete = false;
    ASSERT_TRUE(reader.Next(line, complete));
    EXPECT_EQ(line, "EHLO a");
    EXPECT_TRUE(complete);
    ASSERT_TRUE(reader.Next(line, complete));
    EXPECT_EQ(line, "NOOP");
    // A deadline already passed ends the wait at once, well before the reader's own minute.
    sockets.Send("part");
    EXPECT_FALSE(reader.Next(line, complete, Clock::now()));
    EXPECT_TRUE(reader.TimedOut());
}

} // namespace
