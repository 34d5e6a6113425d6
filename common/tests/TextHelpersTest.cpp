/*
 * Checks small text helpers with tables of inputs and expected results: lower case, joined lists,
 * escaped control characters, file names, list type names and decimal numbers. The helpers share
 * no state, so the tests can run in any order. Two of them work on a caller's string: LowerCase
 * changes it in place and AppendTextList adds to its end, while the others return a new text.
 */
#include "common/TextHelpers.h"

#include <gtest/gtest.h>

#include "common/SenderColor.h"

// "@", "[" and "`" are the direct neighbours of the letter ranges and catch a range that is one
// too wide; U+00C4 shows that other capitals stay.
TEST(TextHelpers, LowerCaseFoldsAsciiCapitalsOnly) {
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    const Case cases[] = {{L"MEDIUM", L"medium"}, {L"\u00c4Bc", L"\u00c4bc"}, {L"", L""}, {L"[@Z`]", L"[@z`]"}};
    // Copied by value because LowerCase changes its argument.
    for (Case c : cases) {
        LowerCase(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(TextHelpers, JoinTextsSeparatesWithCommaBlank) {
    EXPECT_EQ(JoinTexts({}), L"");
    EXPECT_EQ(JoinTexts({L"a"}), L"a");
    EXPECT_EQ(JoinTexts({L"a", L"", L"c"}), L"a, , c");
}

// The prefix and the line break come before each entry, the separator only between two entries. An
// empty list adds nothing, whatever the flags.
TEST(TextHelpers, AppendTextListFlags) {
    struct Case {
        std::vector<std::wstring> list;
        bool lineBreak;
        bool separator;
        std::wstring appended;
    };
    const Case cases[] = {
        {{L"A", L"B"}, false, true, L"PA, PB"}, {{L"A", L"B"}, true, false, L"\nPA\nPB"},
        {{L"A", L"B"}, false, false, L"PAPB"},  {{L"A", L"B"}, true, true, L"\nPA, \nPB"},
        {{L"A"}, false, true, L"PA"},           {{}, true, true, L""},
    };
    for (const Case &c : cases) {
        std::wstring out = L"before:";
        AppendTextList(c.list, out, L"P", c.lineBreak, c.separator);
        EXPECT_EQ(out, L"before:" + c.appended);
    }
}

TEST(TextHelpers, EscapeControlCharactersKeepsOnlyTabsAndAskedLineBreaks) {
    struct Case {
        std::wstring in;
        bool keepLineBreaks;
        std::wstring out;
    };
    const Case cases[] = {
        {L"plain \u00e9\ttab", false, L"plain \u00e9\ttab"},
        {L"a\r\nb\nc", false, L"a\\x0D\\x0Ab\\x0Ac"},
        {L"a\r\nb\nc\rd", true, L"a\r\nb\nc\\x0Dd"},
        {std::wstring(L"\x1b[31m") + L'\0' + L"\x07\x7f\x85\x9f\xa0", true,
         L"\\x1B[31m\\x00\\x07\\x7F\\u0085\\u009F\xa0"},
        {L"", false, L""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EscapeControlCharacters(c.in, c.keepLineBreaks), c.out);
}

TEST(TextHelpers, FileNameFromPathCutsAtEitherSeparator) {
    struct Case {
        std::wstring path;
        std::wstring name;
    };
    const Case cases[] = {
        {L"C:\\Lotus\\Domino\\nsmtp.exe", L"nsmtp.exe"}, {L"nsmtp.exe", L"nsmtp.exe"},   {L"C:\\Lotus\\", L""},
        {L"/opt/domino/nrouter.exe", L"nrouter.exe"},    {L"/opt\\mixed/name", L"name"}, {L"", L""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FileNameFromPath(c.path), c.name) << c.path.size();
    }
}

// Only 0 and 1 have names of their own; every other number tested gives "None", up to the largest
// 32-bit value that -1 turns into.
TEST(TextHelpers, SenderListTypeNames) {
    EXPECT_EQ(SenderListTypeName(0), L"Black");
    EXPECT_EQ(SenderListTypeName(1), L"White");
    EXPECT_EQ(SenderListTypeName(2), L"None");
    EXPECT_EQ(SenderListTypeName(3), L"None");
    EXPECT_EQ(SenderListTypeName(static_cast<std::uint32_t>(-1)), L"None");
}

#include "common/NumberToWString.h"

// No digit grouping. The smallest value is written as a subtraction because 2147483648 does not
// fit the int that the minus would apply to.
TEST(TextHelpers, NumberToWStringIsPlainDecimal) {
    EXPECT_EQ(NumberToWString(std::int32_t{-2147483647 - 1}), L"-2147483648");
    EXPECT_EQ(NumberToWString(std::int32_t{1234567}), L"1234567");
    EXPECT_EQ(NumberToWString(std::uint32_t{4294967295u}), L"4294967295");
    EXPECT_EQ(NumberToWString(std::uint32_t{0}), L"0");
}
