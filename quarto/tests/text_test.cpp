#include <map>
#include <vector>

#include <gtest/gtest.h>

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
    EXPECT_FALSE(ends_with("bc", "abc"));
    EXPECT_TRUE(ends_with("C:/logs/", "/"));
    EXPECT_FALSE(starts_with("HELLO", "hello"));
    EXPECT_TRUE(starts_with(lower_copy("HELLO"), "hello"));
    std::string mixed("Ab\xC9z");
    EXPECT_EQ(to_upper(mixed), "AB\xC9Z"); // bytes above 0x7F stay in the "C" locale
    EXPECT_EQ(to_lower(mixed), "ab\xC9z");
}

TEST(QuartoText, ReplaceAllNeverRescansTheReplacement) {
    std::string text = "aaa";
    EXPECT_EQ(replace_all(text, "a", "aa"), "aaaaaa");
    std::string path = "a\\b\\\\c";
    EXPECT_EQ(replace_all(path, "\\", "/"), "a/b//c");
    std::string unchanged = "abc";
    EXPECT_EQ(replace_all(unchanged, "", "x"), "abc");
}

TEST(QuartoText, CaseBlindComparisonsOrderAMap) {
    iless less;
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
    EXPECT_EQ(format("[%c%c]", 0, 'a'), std::string("[\0a]", 4));
    EXPECT_EQ(format("WSAStartup() returned status 0x%.8x", 10091u), "WSAStartup() returned status 0x0000276b");
}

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
    EXPECT_EQ(tokens(" ,a,,b, ", " ,").size(), 2u);
    tokens whole("a b", "");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0], "a b");
    EXPECT_TRUE(tokens("", "").empty());
    EXPECT_TRUE(tokens("   ", " ").empty());
}

// Reads every line the reader gives until it answers false.
std::vector<std::string> drain(line_reader &reader) {
    std::vector<std::string> lines;
    std::string line;
    while (reader.next_line(line)) {
        lines.push_back(line);
    }
    return lines;
}

TEST(QuartoText, LineReaderPairsTerminators) {
    line_reader reader("a\r\nb\n\nc");
    EXPECT_EQ(drain(reader), (std::vector<std::string>{"a", "b", ""}));
    reader.finish();
    EXPECT_EQ(drain(reader), (std::vector<std::string>{"c"}));

    line_reader split("x\r");
    EXPECT_EQ(drain(split), (std::vector<std::string>{"x"}));
    split.feed("\nY\r\n");
    EXPECT_EQ(drain(split), (std::vector<std::string>{"Y"}));

    line_reader finished("a\n");
    finished.finish();
    EXPECT_EQ(drain(finished), (std::vector<std::string>{"a", ""}));

    line_reader crs("\r\r");
    EXPECT_EQ(drain(crs), (std::vector<std::string>{"", ""}));

    line_reader zero(std::string("a\0b\n", 4));
    EXPECT_EQ(drain(zero), (std::vector<std::string>{std::string("a\0b", 3)}));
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
    for (const auto &row : rows) {
        EXPECT_EQ(quarto::path_join(row.folder, row.name), row.joined);
    }
    EXPECT_EQ(quarto::path_join(std::wstring(L"/d\u00E9/"), std::wstring(L"/x")), L"/d\u00E9/x");
}

} // namespace
