/* SupportTest.cpp - the stand-ins' shared text, UTF-8, time-stamp, setting and socket helpers. */
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/AsciiText.h"
#include "support/EscapeControls.h"
#include "support/NumberSetting.h"
#include "support/SendAll.h"
#include "support/TimeStamp.h"
#include "support/Utf8.h"

namespace {

using support::kBlanks;
using support::kBlanksAndLineEnds;

// The set passed in decides what goes: line ends stop the trim under kBlanks and go under
// kBlanksAndLineEnds. Text made only of blanks trims to empty.
TEST(AsciiText, TrimRemovesOnlyTheGivenBlanksAtBothEnds) {
    struct Case {
        std::string_view text, blanks, trimmed;
    } cases[] = {
        {" \ta b\t ", kBlanks, "a b"},
        {"\r\n a \r\n", kBlanks, "\r\n a \r\n"},
        {"\r\n a \r\n", kBlanksAndLineEnds, "a"},
        {" \t ", kBlanks, ""},
        {"", kBlanks, ""},
        {"x", kBlanks, "x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(support::Trim(c.text, c.blanks), c.trimmed) << '"' << c.text << '"';
}

TEST(AsciiText, ListEntriesAreTrimmedAndSkipEmptyOnes) {
    // An entry is trimmed before it is tested for emptiness, so the lone blank between two commas
    // is dropped, as is the nothing after the last comma.
    EXPECT_EQ(support::ListEntries(" rvsmtp.dll , ,Router,"), (std::vector<std::string>{"rvsmtp.dll", "Router"}));
    EXPECT_TRUE(support::ListEntries(" , ").empty());
    // Split keeps the empty piece that ListEntries would drop, so the position of each piece still
    // matches the text.
    EXPECT_EQ(support::Split("a,,b", ","), (std::vector<std::string_view>{"a", "", "b"}));
}

TEST(AsciiText, CaseFoldingLeavesNonAsciiBytesAlone) {
    EXPECT_EQ(support::AsciiLower("MiXeD \xC3\x84Z"), "mixed \xC3\x84z");
    EXPECT_TRUE(support::AsciiEqualNoCase("Content-Type", "content-TYPE"));
    // These are the UTF-8 forms of a capital and a small letter that differ only in case; they
    // must compare as different.
    EXPECT_FALSE(support::AsciiEqualNoCase("\xC3\x84", "\xC3\xA4")); // no folding beyond ASCII
    EXPECT_FALSE(support::AsciiEqualNoCase("abc", "abcd"));
    EXPECT_TRUE(support::AsciiStartsWithNoCase("MAIL FROM:<a>", "mail from:"));
    // A text shorter than the prefix is no match, even though all of it agrees.
    EXPECT_FALSE(support::AsciiStartsWithNoCase("MAIL", "mail from:"));
    EXPECT_TRUE(support::AsciiContainsNoCase("multipart/MIXED; b", "mixed"));
    EXPECT_EQ(support::AsciiUpper('q'), 'Q');
    // '[' directly follows 'Z' in ASCII, so it must come back unchanged.
    EXPECT_EQ(support::AsciiUpper('['), '[');
}

// The rows sit on both sides of each change of length: 0x7F is the last one-byte value and 0x80
// the first of two bytes, and likewise at 0x7FF and 0xFFFF. The last row is the highest code
// point.
TEST(Utf8, EachLengthBoundaryEncodes) {
    struct Case {
        char32_t codePoint;
        std::string bytes;
    } cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case &c : cases) {
        // Text already in the string shows that AppendUtf8 adds to it and does not replace it.
        std::string out = "x";
        support::AppendUtf8(out, c.codePoint);
        EXPECT_EQ(out, "x" + c.bytes) << static_cast<unsigned>(c.codePoint);
    }
}

// The cut can be 0 under a limit above 0, as for the four-byte character with limit 3. A caller
// that cuts text piece by piece must allow for a step that makes no progress.
TEST(Utf8, CutEndsBeforeTheCharacterTheLimitWouldSplit) {
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        const char *name;
        std::string text;
        size_t limit, cut;
    } cases[] = {
        {"within the limit", "a" + euro, 4, 4},
        {"ascii over the limit", "abcdef", 4, 4},
        {"split after the lead byte", "a" + euro, 2, 1},
        {"split before the last byte", "a" + euro, 3, 1},
        {"character ends at the limit", "a" + euro + "b", 4, 4},
        {"four-byte character split", "\xF0\x9F\x98\x80z", 3, 0},
        {"limit 0", "abc", 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(support::Utf8CutLength(c.text, c.limit), c.cut) << c.name;
}

TEST(Utf8, Utf16ConvertsBothWaysAndKeepsWhatIsNotValid) {
    struct Case {
        const char *name;
        std::u16string units;
        std::string bytes; // which convert back to the same units
    } cases[] = {
        {"ascii and a two-byte character", u"a\u00E9", "a\xC3\xA9"},
        {"a pair becomes one four-byte character", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"a lone high surrogate is encoded as it is", std::u16string(1, char16_t(0xD83D)) + u"x", "\xED\xA0\xBDx"},
        {"a low surrogate before a high one pairs with nothing", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
         "\xED\xB8\x80\xED\xA0\xBD"},
        {"an embedded zero", std::u16string(1, u'\0'), std::string(1, '\0')},
    };
    for (const Case &c : cases) {
        // The length is passed explicitly, so the embedded zero is converted and does not end the
        // text.
        EXPECT_EQ(support::Utf16ToUtf8(c.units.data(), c.units.size()), c.bytes) << c.name;
        EXPECT_EQ(support::Utf8ToUtf16(c.bytes), c.units) << c.name;
    }
    // A byte of no valid sequence, a cut sequence and a stray continuation each stand for themselves.
    EXPECT_EQ(support::Utf8ToUtf16("\xE9t\xC3"), (std::u16string{0xE9, u't', 0xC3}));
    // 80 has no lead before it and E2 lacks its third byte, so three bytes give three units.
    EXPECT_EQ(support::Utf8ToUtf16("\x80\xE2\x82"), (std::u16string{0x80, 0xE2, 0x82}));
    EXPECT_EQ(support::Utf8ToUtf16(""), u"");
}

TEST(EscapeControls, ControlsAndBytesThatAreNotUtf8AreEscapedAndValidCharactersKept) {
    struct Case {
        const char *name;
        std::string text, shown;
    } cases[] = {
        {"C0 but the tab, and DEL", std::string("a\rb\x1b[2J\nc\x7f\td") + '\0', "a\\x0Db\\x1B[2J\\x0Ac\\x7F\td\\x00"},
        {"C1 written in UTF-8", "\xC2\x80\xC2\x9B\xC2\x9F", "\\u0080\\u009B\\u009F"},
        {"the first and last character of each length",
         "\xC2\xA0\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "\xC2\xA0\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},
        {"a lone 8-bit control sequence introducer", "<\x9B[2J@x.test>", "<\\x9B[2J@x.test>"},
        {"a stray continuation after a whole character", "\xC3\xA9\x80", "\xC3\xA9\\x80"},
        {"bytes that never start a character", "\xC0\xC1\xF5\xFF", "\\xC0\\xC1\\xF5\\xFF"},
        {"an overlong slash and NUL", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF",
         "\\xC0\\xAF\\xE0\\x80\\xAF\\xF0\\x80\\x80\\xAF"},
        {"a surrogate", "\xED\xA0\xBD", "\\xED\\xA0\\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"a character cut short by the end", "a\xE2\x82", "a\\xE2\\x82"},
        {"a character cut short by a control", "\xE2\x82\n", "\\xE2\\x82\\x0A"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        const std::string shown = support::EscapeControls(c.text);
        EXPECT_EQ(shown, c.shown) << c.name;
        // Escaping again must change nothing, so the backslash of an escape is not itself escaped.
        // Shown text therefore cannot be turned back into the original with certainty.
        EXPECT_EQ(support::EscapeControls(shown), shown) << c.name << ": escaped twice";
    }
}

// Blanks and tabs around the number are allowed but a line end is not: " 25\t" gives 25, "1\n" is
// refused. Leading zeros stay decimal, so "007" is 7. A number one past either end of long long is
// refused, not wrapped or clamped.
TEST(NumberSetting, OnlyAWholeNumberWithinTheRangeIsTaken) {
    // LLONG_MIN itself is a valid result in one row, so the marker is the value next to it, which
    // no row expects as a number.
    constexpr long long kNone = LLONG_MIN + 1; // stands for a refused text in the table
    struct Case {
        std::string_view text;
        long long lowest, highest, expected;
    } cases[] = {
        {"10485760", 1, 2147483647, 10485760},
        {" 25\t", 0, 65535, 25},
        {"007", 0, 65535, 7},
        {"0", 0, 65535, 0},
        {"65535", 0, 65535, 65535},
        {"65536", 0, 65535, kNone},
        {"9", 10, 3600000, kNone},
        {"-1", 0, 65535, kNone},
        {"-1", -5, 5, -1},
        {"10MB", 1, 2147483647, kNone},
        {"10 MB", 1, 2147483647, kNone},
        {"five minutes", 1, 3600, kNone},
        {"1.5", 1, 3600, kNone},
        {"1e3", 1, 3600, kNone},
        {"0x10", 0, 65535, kNone},
        {"+5", 0, 65535, kNone},
        {"-", -5, 5, kNone},
        {"", 0, 65535, kNone},
        {" \t ", 0, 65535, kNone},
        {"1\n", 0, 65535, kNone},
        {"99999999999999999999", 0, LLONG_MAX, kNone},
        {"9223372036854775807", 0, LLONG_MAX, LLONG_MAX},
        {"9223372036854775808", 0, LLONG_MAX, kNone},
        {"-9223372036854775808", LLONG_MIN, 0, LLONG_MIN},
        {"-9223372036854775809", LLONG_MIN, 0, kNone},
    };
    for (const Case &c : cases)
        EXPECT_EQ(support::ParseWholeNumber(c.text, c.lowest, c.highest).value_or(kNone), c.expected)
            << '"' << c.text << '"';
}

TEST(NumberSetting, ARefusedValueGivesTheDefaultAndOneLineNamingSettingValueAndDefault) {
    // After the name come the lowest value, the highest and the default, in the order the refusal
    // text gives them.
    const support::NumberSetting port{"StandIn_SMTPPort", 0, 65535, 0};
    const support::NumberSetting size{"StandIn_SMTPMaxSize", 1, 1000000000, 10485760};
    struct Case {
        const support::NumberSetting &setting;
        // An absent setting and an empty one differ: nullopt gives the default silently, while ""
        // gives the default with a refusal.
        std::optional<std::string_view> text;
        long long value;
        std::string refusal;
    } cases[] = {
        {port, std::nullopt, 0, ""},
        {port, "2525", 2525, ""},
        {size, "10MB", 10485760,
         "StandIn_SMTPMaxSize \"10MB\" is not a whole number from 1 to 1000000000; using 10485760"},
        {port, "", 0, "StandIn_SMTPPort \"\" is not a whole number from 0 to 65535; using 0"},
        // The value comes from outside: its control characters cannot start another line or drive a terminal.
        {port, "25\r\n\x1b[2J", 0,
         "StandIn_SMTPPort \"25\\x0D\\x0A\\x1B[2J\" is not a whole number from 0 to 65535; using 0"},
    };
    for (const Case &c : cases) {
        const support::NumberReading reading = support::ReadNumberSetting(c.setting, c.text);
        EXPECT_EQ(reading.value, c.value) << c.setting.name << ' ' << c.text.value_or("(unset)");
        EXPECT_EQ(reading.refusal, c.refusal);
    }
}

// The first value shows that single digits are padded with a zero, the second that hours run to
// 23.
TEST(TimeStamp, LocalTimeInConsoleForm) {
    // The test runner's zone is UTC.
    EXPECT_EQ(support::ConsoleTimeStamp(0), "1970-01-01 00:00:00");
    EXPECT_EQ(support::ConsoleTimeStamp(1234567890), "2009-02-13 23:31:30");
}

// Gives each test a fresh pair of connected stream sockets; the tests send on fds_[0], and fds_[1]
// is the peer.
class SocketPair : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
    // Runs even when the assertion in SetUp failed, so the descriptors may still be -1.
    void TearDown() override {
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    // -1 means nothing to close. A test that closes an end itself must set it back to -1, or
    // TearDown would close that number a second time.
    int fds_[2] = {-1, -1};
};

// The data is far larger than the socket's buffer, so send runs into EAGAIN and SendAll has to
// wait for room and go on from where it stopped.
TEST_F(SocketPair, ANonBlockingSendLargerThanTheBufferArrivesWhole) {
    ASSERT_EQ(::fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    std::string data(4 * 1024 * 1024, '\0');
    // Varying bytes make a lost or misplaced piece show, which a run of equal bytes would hide
    // unless the length changed.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::string received;
    // Reading needs its own thread because SendAll holds this one until room is made. The thread
    // fills received by reference, so the test may look at it only after the join.
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        // Ends when read returns 0, which the shutdown of the sending side brings about.
        while ((n = ::read(fds_[1], buf, sizeof buf)) > 0)
            received.append(buf, static_cast<size_t>(n));
    });
    // The result is kept and checked after the join: leaving the test here with the thread still
    // joinable would end the program. The shutdown follows even a failed send, so the reader does
    // not wait forever.
    const bool sent = support::SendAll(fds_[0], data, 60000);
    ::shutdown(fds_[0], SHUT_WR);
    reader.join();
    EXPECT_TRUE(sent);
    // Compared as a plain condition, since a failed EXPECT_EQ would print the strings, which are
    // megabytes long.
    EXPECT_TRUE(received == data);
}

// The send fails with EPIPE, which is neither an interruption nor a full buffer, so SendAll
// returns false at once without waiting.
TEST_F(SocketPair, AClosedPeerFailsWithoutASignal) {
    ::close(fds_[1]);
    fds_[1] = -1;
    // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
    EXPECT_FALSE(support::SendAll(fds_[0], "250 OK\r\n"));
}

// Once the buffer is full, send gives EAGAIN, poll finds no room for 50 ms and SendAll returns
// false, with part of the data already in the socket.
TEST_F(SocketPair, AFullBufferThatNobodyReadsFailsAfterTheWait) {
    // Without O_NONBLOCK the send call itself would block, and the timeout, which applies only to
    // poll, would never come into play.
    ASSERT_EQ(::fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_FALSE(support::SendAll(fds_[0], std::string(16 * 1024 * 1024, 'x'), 50));
}

} // namespace
