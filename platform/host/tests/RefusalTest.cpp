/* RefusalTest.cpp - the replies and console lines of the refusals the SMTP listener makes outside the dialogue (the
 * dialogue's own are held by SmtpSessionTest), and the bound on how many lines a second reach the console log. */
#include "Refusal.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RefusalLog.h"

namespace {

using namespace std::chrono_literals;

// Builds each refusal through its factory function and compares the two texts it yields: Reply(),
// which goes to the client, and Line(), which takes the client's address and goes to the console.
// The reason in parentheses appears in the line alone, so limits and setting names are not told to
// the client.
TEST(Refusal, ConnectionRefusalsGiveTheirReplyAndLine) {
    struct Case {
        host::Refusal refusal;
        std::string reply;
        std::string line;
    };
    // Several entries differ in one argument to pin down a variant: a limit of 1 gives "1
    // connection" where 20 gives "20 connections", and ShuttingDown names a lost message only when
    // its first argument is true. DataTimeout's 2 and 10 become a 2 s bound on a line and 2 * 10 =
    // 20 s on the whole message. The ESC byte in a sender must come out as the text \x1B, so that
    // a client cannot send control sequences to the console.
    const Case cases[] = {
        {host::Refusal::ClientLimit("192.0.2.7", 20), "421 4.7.0 Too many connections from 192.0.2.7",
         "SMTP: 192.0.2.7: refused connection: 421 4.7.0 Too many connections from 192.0.2.7 (the client holds "
         "StandIn_SMTPClientLimit, 20 connections)"},
        {host::Refusal::ClientLimit("192.0.2.7", 1), "421 4.7.0 Too many connections from 192.0.2.7",
         "SMTP: 192.0.2.7: refused connection: 421 4.7.0 Too many connections from 192.0.2.7 (the client holds "
         "StandIn_SMTPClientLimit, 1 connection)"},
        {host::Refusal::AllTaken(256), "421 4.7.0 Too many connections",
         "SMTP: 192.0.2.7: refused connection: 421 4.7.0 Too many connections (all 256 connections are taken and "
         "none has been idle long enough to yield)"},
        {host::Refusal::IdleTimeout(300), "421 4.4.2 Idle timeout, closing connection",
         "SMTP: 192.0.2.7: closed connection: 421 4.4.2 Idle timeout, closing connection (no command within "
         "StandIn_SMTPIdleTimeout, 300 s)"},
        {host::Refusal::DataTimeout("a@b.c", 2, 10), "421 4.4.2 Idle timeout, closing connection",
         "SMTP: 192.0.2.7: closed connection, losing the message from <a@b.c>: 421 4.4.2 Idle timeout, closing "
         "connection (a line of the message took more than StandIn_SMTPIdleTimeout, 2 s, or the whole message more "
         "than 20 s)"},
        {host::Refusal::BusyIdle(10), "421 4.4.5 Server busy, closing idle connection",
         "SMTP: 192.0.2.7: closed connection: 421 4.4.5 Server busy, closing idle connection (idle for "
         "StandIn_SMTPBusyIdleTimeout, 10 s, while every connection was taken and a new client came)"},
        {host::Refusal::ShuttingDown(false, "", 10), "421 4.3.2 Service shutting down",
         "SMTP: 192.0.2.7: closed connection: 421 4.3.2 Service shutting down (the listener stops, and the dialogue "
         "did not end within 10 s)"},
        {host::Refusal::ShuttingDown(true, "a@b.c", 10), "421 4.3.2 Service shutting down",
         "SMTP: 192.0.2.7: closed connection, losing the message from <a@b.c>: 421 4.3.2 Service shutting down (the "
         "listener stops, and the dialogue did not end within 10 s)"},
        // The client is gone: there is no reply, and the line says so.
        {host::Refusal::ClientGone("\x1b[2Ja@b.c"), "",
         "SMTP: 192.0.2.7: lost message from <\\x1B[2Ja@b.c>: no reply (the client closed the connection before "
         "the message ended)"},
        {host::Refusal::ClientGone(""), "",
         "SMTP: 192.0.2.7: lost message from <>: no reply (the client closed the connection before the message "
         "ended)"},
        {host::Refusal::RefusedByExtension("a@b.c", "Refused by test"), "554 5.7.1 Message refused: Refused by test",
         "SMTP: 192.0.2.7: refused message from <a@b.c>: 554 5.7.1 Message refused: Refused by test (an extension "
         "library refused it)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.refusal.Reply(), c.reply);
        // ClientLimit already holds an address for its reply, while the line's prefix comes from
        // this argument; the table uses the same address for both.
        EXPECT_EQ(c.refusal.Line("192.0.2.7"), c.line);
    }
}

// Collects what the log lets through in a vector. Times are passed in as offsets from one fixed
// start, so the tests cross a second's boundary without sleeping.
class RefusalLogTest : public ::testing::Test {
protected:
    static constexpr size_t kLines = 3;

    // `count` lines "r<first>", "r<first+1>", ... written at `at`.
    void WriteAt(host::RefusalLog::Clock::time_point at, int first, int count) {
        // Numbers run on from `first`, so a test that gives each call its own range can tell from
        // `written` which lines were shown.
        for (int i = first; i < first + count; ++i)
            log.Write("r" + std::to_string(i), at);
    }

    const host::RefusalLog::Clock::time_point start = host::RefusalLog::Clock::now();
    std::vector<std::string> written;
    // Declared after `written`, which its callback fills, so the vector is built first and
    // destroyed last. The callback takes no lock: the threaded test relies on the log making these
    // calls one at a time.
    host::RefusalLog log{kLines, [this](const std::string &line) { written.push_back(line); }};
};

TEST_F(RefusalLogTest, AFloodShowsItsFirstLinesThenTheirCountOnceItsSecondHasPassed) {
    WriteAt(start, 0, 2);
    // Both calls fall in the same second, 2 + 5 = 7 lines: r2 takes the last of the three places,
    // and r3 to r6 become the count of 4.
    WriteAt(start + 500ms, 2, 5);
    EXPECT_EQ(written, (std::vector<std::string>{"r0", "r1", "r2"}));
    log.Flush(start + 999ms); // the second is not over yet
    EXPECT_EQ(written.size(), 3u);
    log.Flush(start + 1s);
    log.Flush(start + 2s); // said once
    EXPECT_EQ(written, (std::vector<std::string>{"r0", "r1", "r2",
                                                 "SMTP: 4 more refusals not shown; at most 3 a second are logged"}));
    // A new second shows its own first lines.
    WriteAt(start + 2500ms, 7, 4);
    // Skips the first three lines and their count. r10 is held back too, but no flush follows, so
    // no second count is expected.
    EXPECT_EQ(std::vector<std::string>(written.begin() + 4, written.end()),
              (std::vector<std::string>{"r7", "r8", "r9"}));
}

TEST_F(RefusalLogTest, TheCountComesBeforeTheNextSecondsLinesAndAtTheStop) {
    WriteAt(start, 0, 4);
    // r4 arrives 1200 ms after the start, so writing it first brings out the count for r3; r4 to
    // r6 are then shown and r7 is held back.
    WriteAt(start + 1200ms, 4, 4); // no flush came between: the count of the first second goes first
    log.FlushAll();                // at the stop, before the second is over
    log.FlushAll();
    EXPECT_EQ(written, (std::vector<std::string>{
                           "r0", "r1", "r2", "SMTP: 1 more refusal not shown; at most 3 a second are logged", "r4",
                           "r5", "r6", "SMTP: 1 more refusal not shown; at most 3 a second are logged"}));
}

// Write also accepts a function that returns the line. It must not be called for a line that is
// held back, so a flood does not cost the building of text nobody sees.
TEST_F(RefusalLogTest, ALineIsMadeOnlyWhenItIsShown) {
    int made = 0;
    for (int i = 0; i < 5; ++i)
        log.Write(
            [&] {
                ++made;
                return "m" + std::to_string(i);
            },
            start);
    log.FlushAll();
    // Five writes in one second make three lines; m3 and m4 are counted without their function
    // ever running.
    EXPECT_EQ(made, static_cast<int>(kLines));
    EXPECT_EQ(written, (std::vector<std::string>{"m0", "m1", "m2",
                                                 "SMTP: 2 more refusals not shown; at most 3 a second are logged"}));
}

// Every thread writes at the same instant, so all 4 * 500 = 2000 lines share one second's
// allowance: 3 are shown and the count must be exactly 1997. A lost or doubled update would change
// it.
TEST_F(RefusalLogTest, WritersOnManyThreadsAreEachCountedOnce) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] { WriteAt(start, t * kEach, kEach); });
    for (std::thread &thread : threads)
        thread.join();
    log.FlushAll();
    // Which three lines get through depends on the scheduling, so only their number is checked.
    // The assertion ends the test on a mismatch, before back() could be called on an empty vector.
    ASSERT_EQ(written.size(), kLines + 1);
    EXPECT_EQ(written.back(), "SMTP: " + std::to_string(kThreads * kEach - kLines) +
                                  " more refusals not shown; at most 3 a second are logged");
}

} // namespace
