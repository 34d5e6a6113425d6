/*
 * Checks text helpers against literal results, for narrow and wide strings: case mapping and
 * comparison, replacing, formatting, number parsing, splitting, line handling and path joining.
 * Most tests call a function once and compare what it returns; the line reader and the line buffer
 * keep state between calls, so there the order of the steps is part of the test. The global locale
 * is shared by the whole process. The test that changes it ends by choosing "C" again, because the
 * expectations that just ASCII letters change case depend on it.
 */
#include <deque>
#include <list>
#include <locale>
#include <map>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "quarto/line_buffer.h"
#include "quarto/line_reader.h"
#include "quarto/path_join.h"
#include "quarto/text.h"
#include "quarto/tokens.h"

namespace {

using namespace quarto::text;

TEST(QuartoText, PrefixSuffixAndCase) {
    EXPECT_TRUE(starts_with("abc", ""));
    EXPECT_TRUE(ends_with("abc", ""));
    EXPECT_FALSE(starts_with("ab", "abc"));
    // A suffix longer than the text must give false; the size difference 2 - 3 would wrap around
    // in unsigned arithmetic.
    EXPECT_FALSE(ends_with("bc", "abc"));
    EXPECT_TRUE(ends_with("C:/logs/", "/"));
    EXPECT_FALSE(starts_with("HELLO", "hello"));
    EXPECT_TRUE(starts_with(lower_copy("HELLO"), "hello"));
    std::string mixed("Ab\xC9z");
    EXPECT_EQ(to_upper(mixed), "AB\xC9Z"); // bytes above 0x7F stay in the "C" locale
    // to_upper changed mixed in place, so this lowers its result and not the original text.
    EXPECT_EQ(to_lower(mixed), "ab\xC9z");
}

TEST(QuartoText, ReplaceAllNeverRescansTheReplacement) {
    std::string text = "aaa";
    // The search goes on behind the inserted text: three letters become six. Looking at the
    // replacement again would find a new "a" each time and not end.
    EXPECT_EQ(replace_all(text, "a", "aa"), "aaaaaa");
    std::string path = "a\\b\\\\c";
    EXPECT_EQ(replace_all(path, "\\", "/"), "a/b//c");
    std::string unchanged = "abc";
    // An empty search text would match at every position, so it is defined to change nothing.
    EXPECT_EQ(replace_all(unchanged, "", "x"), "abc");
}

TEST(QuartoText, CaseBlindComparisonsOrderAMap) {
    iless less;
    // False in both directions is what makes two keys equivalent for a map, which is why the
    // second assignment below overwrites the first.
    EXPECT_FALSE(less("Content-Length", "content-length"));
    EXPECT_FALSE(less("content-length", "Content-Length"));
    EXPECT_TRUE(less("Connection", "Host"));
    EXPECT_TRUE(less("Host", "Host-X")); // a proper prefix first
    EXPECT_TRUE(iequals()("Chunked", "CHUNKED"));
    EXPECT_FALSE(iequals()("chunked", "chunked "));
    std::map<std::string, std::string, iless> headers;
    headers["Content-Length"] = "1";
    headers["content-length"] = "2";
    EXPECT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers.begin()->second, "2");
}

TEST(QuartoText, FormatGrowsAndKeepsZeroBytes) {
    std::string long_text(3000, 'x');
    EXPECT_EQ(format("%s", long_text.c_str()), long_text);
    // The zero byte written by %c is part of the result, so its length has to come from the
    // formatter's count; measuring up to the first zero would give "[".
    EXPECT_EQ(format("[%c%c]", 0, 'a'), std::string("[\0a]", 4));
    // 10091 is 0x276b, and the precision of 8 pads it with zeros to eight digits.
    EXPECT_EQ(format("WSAStartup() returned status 0x%.8x", 10091u), "WSAStartup() returned status 0x0000276b");
}

// Parsing skips leading blanks, takes one sign and stops at the first character that is no digit:
// "0x1F" gives the 0 before the x, and "- 5" gives 0 because the sign must touch the digits.
// Values out of range stop at the nearest limit. The row with many leading zeros shows that the
// value decides this and not the number of digits. The lowest value is written as a subtraction
// because 2147483648 does not fit a 32-bit int.
TEST(QuartoText, ParseInt32FollowsAtolAndClamps) {
    struct {
        const char *text;
        std::int32_t value;
    } const rows[] = {
        {"80", 80},
        {" \t42abc", 42},
        {"-7", -7},
        {"+12", 12},
        {"", 0},
        {"0x1F", 0},
        {"abc", 0},
        {"- 5", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"000000000000000000000012", 12},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(parse_int32(row.text), row.value) << '"' << row.text << '"';
    }
    EXPECT_EQ(parse_int32(nullptr), 0);
}

TEST(QuartoText, TokensSkipDelimiterRuns) {
    tokens status("HTTP/1.1  200 OK", " ");
    EXPECT_EQ(static_cast<const std::vector<std::string> &>(status),
              (std::vector<std::string>{"HTTP/1.1", "200", "OK"}));
    // Each character of the second argument is a delimiter by itself, and runs of them count as
    // one, also at both ends; a and b remain.
    EXPECT_EQ(tokens(" ,a,,b, ", " ,").size(), 2u);
    // Without delimiters the whole text is one token, but an empty text still gives none.
    tokens whole("a b", "");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0], "a b");
    EXPECT_TRUE(tokens("", "").empty());
    EXPECT_TRUE(tokens("   ", " ").empty());
}

// Every line the reader gives now.
std::vector<std::string> drain(line_reader &reader) {
    std::vector<std::string> lines;
    reader.read_all(lines);
    return lines;
}

TEST(QuartoText, LineReaderPairsTerminators) {
    line_reader reader("a\r\nb\n\nc");
    // "\r\n" ends one line, while "\n\n" ends two and so gives the empty one. The "c" has no
    // terminator yet and is held back until finish.
    EXPECT_EQ(drain(reader), (std::vector<std::string>{"a", "b", ""}));
    reader.finish();
    EXPECT_EQ(drain(reader), (std::vector<std::string>{"c"}));

    // The line is given as soon as the "\r" is seen. The reader remembers it, so a "\n" at the
    // start of the next piece belongs to the same terminator; otherwise an empty line would come
    // before "Y".
    line_reader split("x\r");
    EXPECT_EQ(drain(split), (std::vector<std::string>{"x"}));
    split.feed("\nY\r\n");
    EXPECT_EQ(drain(split), (std::vector<std::string>{"Y"}));

    line_reader finished("a\n");
    finished.finish();
    // finish turns whatever follows the last terminator into a line, even when it is empty.
    EXPECT_EQ(drain(finished), (std::vector<std::string>{"a", ""}));

    line_reader crs("\r\r");
    EXPECT_EQ(drain(crs), (std::vector<std::string>{"", ""}));

    line_reader zero(std::string("a\0b\n", 4));
    EXPECT_EQ(drain(zero), (std::vector<std::string>{std::string("a\0b", 3)}));
}

TEST(QuartoText, ReadAllAppendsToAnyContainer) {
    line_reader reader("a\nb");
    std::deque<std::string> lines = {"kept"};
    reader.read_all(lines);
    EXPECT_EQ(lines, (std::deque<std::string>{"kept", "a"}));
    reader.finish();
    std::list<std::string> rest;
    reader.read_all(rest);
    EXPECT_EQ(rest, (std::list<std::string>{"b"}));
    line_reader empty;
    empty.read_all(rest);
    // read_all appends, so a reader with no text leaves the one earlier element in place.
    EXPECT_EQ(rest.size(), 1u);
}

TEST(QuartoText, WideTwinsBehaveLikeNarrowOnes) {
    std::wstring text = L"stra\u00DFe \u00E9 Ab";
    EXPECT_EQ(to_upper(text), L"STRA\u00DFE \u00E9 AB"); // only ASCII letters change in the classic locale
    EXPECT_EQ(text, L"STRA\u00DFE \u00E9 AB");
    EXPECT_EQ(to_lower(text), L"stra\u00DFe \u00E9 ab");
    EXPECT_EQ(upper_copy(std::string("a\xE9z")), "A\xE9Z");
    EXPECT_EQ(upper_copy(L"ab"), L"AB");
    EXPECT_EQ(lower_copy(L"AB"), L"ab");
    EXPECT_TRUE(iequals()(L"MiXed", L"mixed"));
    EXPECT_FALSE(iequals()(L"a", L"ab"));

    EXPECT_TRUE(contains("abc", ""));
    EXPECT_TRUE(contains(L"abc", L"bc"));
    EXPECT_FALSE(contains(L"abc", L"cb"));
    EXPECT_TRUE(starts_with(L"abc", L""));
    EXPECT_TRUE(starts_with(L"abc", L"ab"));
    EXPECT_FALSE(ends_with(L"ab", L"abc"));
    EXPECT_TRUE(ends_with(L"abc", L"bc"));

    EXPECT_EQ(keep_only("a1b2c3", "0123456789"), "123");
    // The second argument is the set of characters to keep; an empty set keeps nothing.
    EXPECT_EQ(keep_only("a1b2c3", ""), "");
    EXPECT_EQ(keep_only(L"a1b2", L"ab"), L"ab");

    std::wstring wide = L"aaa";
    EXPECT_EQ(replace_all(wide, L"a", L"aa"), L"aaaaaa");
    const std::string original = "a-b-c";
    EXPECT_EQ(replace_all_copy(original, "-", "--"), "a--b--c");
    EXPECT_EQ(original, "a-b-c");
    EXPECT_EQ(replace_all_copy(std::wstring(L"x.y"), L".", L""), L"xy");
}

TEST(QuartoText, WideFormatGrowsPastItsFirstBuffer) {
    std::wstring long_text(5000, L'x');
    // The result has 5002 characters. Unlike snprintf, the wide C formatting functions do not
    // report the length they need, which makes long wide text a case of its own.
    EXPECT_EQ(format(L"[%ls]", long_text.c_str()), L"[" + long_text + L"]");
    EXPECT_EQ(format(L"%d-%ls", 42, L"\u00E9"), L"42-\u00E9");
}

TEST(QuartoText, CharacterClasses) {
    // An empty text holds no character that is not a digit, so the answer is true. A caller that
    // needs a number must check for emptiness as well. has_visible looks for a character that is
    // there, so empty gives false.
    EXPECT_TRUE(all_digits(""));
    EXPECT_TRUE(all_digits("0123456789"));
    EXPECT_FALSE(all_digits("12a"));
    EXPECT_FALSE(all_digits("\xB2")); // a byte above 0x7F is no digit in the classic locale
    EXPECT_TRUE(all_digits(L""));
    EXPECT_FALSE(all_digits(L"12 "));
    EXPECT_FALSE(has_visible(L""));
    EXPECT_FALSE(has_visible(L" \t\r\n"));
    EXPECT_TRUE(has_visible(L" x"));
}

TEST(QuartoText, TokenListsAndFields) {
    using list = std::vector<std::string>;
    struct row {
        const char *kind;
        std::vector<std::string> parts;
        list expected;
    };
    // Fields keep empty parts: a text with n delimiters gives n + 1 fields, so "a," gives two and
    // an empty text gives one. Quoted tokens skip runs of delimiters, but a quoted part counts
    // even when empty. A missing closing quote lets the token run to the end of the text, and a
    // closing quote ends its token, so "x""y" gives two without a blank between them.
    const row rows[] = {
        {"fields", fields("a,,b", ","), {"a", "", "b"}},
        {"fields", fields("a,", ","), {"a", ""}},
        {"fields", fields("", ","), {""}},
        {"fields", fields("abc", ","), {"abc"}},
        {"quoted", quoted_tokens("key \"a value\" x", " "), {"key", "a value", "x"}},
        {"quoted", quoted_tokens("a \"b c", " "), {"a", "b c"}},
        {"quoted", quoted_tokens("a \"\" b", " "), {"a", "", "b"}},
        {"quoted", quoted_tokens("\"x\"\"y\"", " "), {"x", "y"}},
        {"quoted", quoted_tokens("  a  ", " "), {"a"}},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.parts, r.expected) << r.kind;
    }
    EXPECT_EQ(static_cast<const std::vector<std::wstring> &>(wide_tokens(L",,a,,b,,", L",")),
              (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(static_cast<const std::vector<std::wstring> &>(wide_fields(L"a;b;", L";")),
              (std::vector<std::wstring>{L"a", L"b", L""}));
    // A default-constructed list has no parts at all, unlike the split of an empty text above,
    // which has one.
    EXPECT_TRUE(fields().empty());
    EXPECT_TRUE(quoted_tokens().empty());
}

TEST(QuartoText, LineBufferEndsEveryLineWithCrLf) {
    // The empty second line becomes a bare "\r\n", the blank line that ends an HTTP header block.
    const line_buffer request(std::vector<std::string>{"GET", ""});
    EXPECT_EQ(std::string(request.begin(), request.end()), "GET\r\n\r\n");
    line_buffer lines(std::list<std::string>{"a", "b"});
    lines.add("c");
    EXPECT_EQ(std::string(lines.begin(), lines.end()), "a\r\nb\r\nc\r\n");
    EXPECT_TRUE(line_buffer().empty());
}

TEST(QuartoText, SetLocaleRefusesUnknownNamesAndChangesNothing) {
    const std::string before = std::locale().name();
    try {
        set_locale("xx");
        // Reached when set_locale returns normally; without it, a name wrongly accepted would pass
        // this part unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "bad locale name");
    }
    // The name is refused before the global locale is touched.
    EXPECT_EQ(std::locale().name(), before);

    set_locale("C");
    EXPECT_EQ(std::locale().name(), "C");
    set_locale("C.UTF-8"); // built into the C library this project builds on
    std::wstring accented = L"\u00E9";
    // The locale is looked up at the time of the call: the same letter stays unchanged under "C"
    // in the wide test above.
    EXPECT_EQ(to_upper(accented), L"\u00C9"); // wide case mapping follows the chosen locale
    set_locale("C");
}

TEST(QuartoPathJoin, ExactlyOneSeparator) {
    struct {
        const char *folder;
        const char *name;
        const char *joined;
    } const rows[] = {
        {"/data", "Ravelin", "/data/Ravelin"},
        {"/data/", "Ravelin", "/data/Ravelin"},
        {"/data//", "/Ravelin", "/data/Ravelin"},
        {"C:\\data\\", "x.log", "C:\\data/x.log"},
        {"", "Ravelin", "Ravelin"},
        {"/", "tmp", "/tmp"},
        {"a", "", "a/"},
    };
    // Separators at the end of the folder and the start of the name are dropped and one "/" is put
    // between: "/data//" and "/Ravelin" give "/data/Ravelin". A backslash at the folder's end
    // counts as a separator too. An empty folder adds none, so a relative name does not become
    // absolute; an empty name still gets one, and the root "/" stays.
    for (const auto &row : rows) {
        EXPECT_EQ(quarto::path_join(row.folder, row.name), row.joined);
    }
    EXPECT_EQ(quarto::path_join(std::wstring(L"/d\u00E9/"), std::wstring(L"/x")), L"/d\u00E9/x");
}

} // namespace
