/*
 * Checks conversion between code page bytes and wide characters in both directions, mostly through
 * tables whose rows pair an input with either its exact output or an error code. A failed call is
 * expected to return 0 and leave its reason in GetLastError, so the table tests clear that value
 * before each conversion. Separate tests cover size queries, short buffers, terminated input and
 * the properties reported for a code page.
 */
#include <string>

#include <gtest/gtest.h>

#include "win/codepage.h"
#include "win/error.h"

namespace {

using namespace win;

struct DecodeRow {
    UINT page;
    DWORD flags;
    std::string bytes;
    // Not compared when error is set; the row then checks only the zero result and the code.
    std::wstring units; // expected units when error is 0
    DWORD error;
};

// Passes an explicit length, so an embedded NUL is converted like any other byte. The result is
// cut to the returned count, which also keeps NULs that a plain C string would lose. Output is
// limited to 64 units.
std::wstring decode(UINT page, DWORD flags, const std::string &bytes, int &result) {
    wchar_t buffer[64] = {};
    SetLastError(0);
    result = MultiByteToWideChar(page, flags, bytes.data(), static_cast<int>(bytes.size()), buffer, 64);
    return std::wstring(buffer, result > 0 ? static_cast<std::size_t>(result) : 0);
}

TEST(CodePage, DecodeTable) {
    // The same bad bytes appear with and without MB_ERR_INVALID_CHARS: C3 28 gives U+FFFD and then
    // "(", since only the broken lead byte is replaced, while the strict call fails with 1113. In
    // the UTF-7 row, "AOk" is base64 for the bits of 00E9 and the "-" that closes the run is
    // dropped. Byte 81 in page 1252 passes even the strict check, as U+0081.
    const DecodeRow rows[] = {
        {65001, 0, "a\xC3\xA9\xE4\xB8\xAD", L"a\u00E9\u4E2D", 0},
        {65001, 0, std::string("\0z", 2), std::wstring(L"\0z", 2), 0},
        {65001, 0, "\xC3\x28", L"\uFFFD(", 0},
        {65001, MB_ERR_INVALID_CHARS, "\xC3\x28", L"", 1113},
        {65001, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", L"", 1113}, // encoded surrogate
        {65001, MB_ERR_INVALID_CHARS, "\xC0\xAF", L"", 1113},     // overlong
        {65001, MB_ERR_INVALID_CHARS, "\xF0\x9F\x98\x80", L"\U0001F600", 0},
        {1252, MB_ERR_INVALID_CHARS, "\x80\x81\x9F\xE9", L"\u20AC\u0081\u0178\u00E9", 0},
        {0, MB_ERR_INVALID_CHARS, "\x8D\x9D", L"\u008D\u009D", 0},
        {65000, 0, "Hi +AOk-!", L"Hi \u00E9!", 0},
        {65000, MB_ERR_INVALID_CHARS, "x", L"", 1004},
        {932, MB_ERR_INVALID_CHARS, "\x93\xfa\x96\x7b", L"\u65E5\u672C", 0},
        {932, MB_ERR_INVALID_CHARS, "\x93", L"", 1113}, // lone lead byte
        {932, 0, "a\x93", L"a\uFFFD", 0},
        {20866, 0, "\xF0\xD2", L"\u041F\u0440", 0},
        {28592, 0, "\xA1\xB1", L"\u0104\u0105", 0},
        {12345, 0, "a", L"", 87},
        {65001, 0x100, "a", L"", 1004},
    };
    for (const DecodeRow &row : rows) {
        SCOPED_TRACE(::testing::Message() << "page " << row.page << " flags " << row.flags);
        int result = 0;
        std::wstring units = decode(row.page, row.flags, row.bytes, result);
        if (row.error == 0) {
            EXPECT_EQ(units, row.units);
            // Counts wchar_t units, so U+1F600 is one where wchar_t has 32 bits and two where it
            // has 16.
            EXPECT_EQ(result, static_cast<int>(row.units.size()));
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(GetLastError(), row.error);
        }
    }
}

struct EncodeRow {
    UINT page;
    std::wstring units;
    // Whether the call gets a pointer for the used-default flag. Pages 65001 and 65000 reject one
    // with 87, so their successful rows leave it out.
    bool passUsedDefault;
    std::string bytes;
    bool usedDefault;
    DWORD error;
};

TEST(CodePage, EncodeTable) {
    // A character the page lacks becomes "?" and sets the flag, as in "a?b" for page 1252. A lone
    // surrogate in UTF-8 becomes EF BF BD, the encoding of U+FFFD, without an error. In the UTF-7
    // row the space ends the base64 run, so no "-" is written.
    const EncodeRow rows[] = {
        {65001, L"a\u00E9\u4E2D", false, "a\xC3\xA9\xE4\xB8\xAD", false, 0},
        {65001, std::wstring(1, wchar_t(0xD800)), false, "\xEF\xBF\xBD", false, 0},
        {65001, L"a", true, "", false, 87},
        {65000, L"a", true, "", false, 87},
        {65000, L"Hi \u00E9 a.", false, "Hi +AOk a.", false, 0},
        {1252, L"\u20AC\u00E9", true, "\x80\xE9", false, 0},
        {1252, L"a\u4E2Db", true, "a?b", true, 0},
        {0, L"\u4E2D", true, "?", true, 0},
        {28592, L"\u0104z", true, "\xA1z", false, 0},
        {28592, L"\u00E0", true, "?", true, 0},
        {932, L"\u65E5", true, "\x93\xfa", false, 0},
        {12345, L"a", false, "", false, 87},
    };
    for (const EncodeRow &row : rows) {
        SCOPED_TRACE(::testing::Message() << "page " << row.page);
        char buffer[64] = {};
        // Neither TRUE nor FALSE, so the comparison below also proves that the call wrote the flag
        // when no default was used.
        BOOL used = 7;
        SetLastError(0);
        int result = WideCharToMultiByte(row.page, 0, row.units.data(), static_cast<int>(row.units.size()), buffer, 64,
                                         nullptr, row.passUsedDefault ? &used : nullptr);
        if (row.error == 0) {
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(result)), row.bytes);
            if (row.passUsedDefault) {
                EXPECT_EQ(used, row.usedDefault ? TRUE : FALSE);
            }
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(GetLastError(), row.error);
        }
    }
}

TEST(CodePage, BufferSizesAndTerminatedInput) {
    // cap 0 asks for the size; a buffer one short fails with 122 and writes nothing.
    EXPECT_EQ(MultiByteToWideChar(65001, 0, "\xC3\xA9z", 3, nullptr, 0), 2);
    // The marker shows whether a failed call touched the buffer: C3 A9 makes one unit and z
    // another, so one slot is too few.
    wchar_t one[1] = {L'#'};
    EXPECT_EQ(MultiByteToWideChar(65001, 0, "\xC3\xA9z", 3, one, 1), 0);
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(one[0], L'#');
    char two[2] = {'#', '#'};
    // Two units need three bytes here, because U+00E9 takes two in UTF-8.
    EXPECT_EQ(WideCharToMultiByte(65001, 0, L"\u00E9z", 2, two, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(WideCharToMultiByte(65001, 0, L"\u00E9z", 2, nullptr, 0, nullptr, nullptr), 3);
    // -1: the terminating NUL is converted and counted.
    wchar_t units[8] = {};
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", -1, units, 8), 3);
    EXPECT_EQ(std::wstring(units, 3), std::wstring(L"ab\0", 3));
    // A length of 0 is an error, not an empty conversion; only -1 asks for the terminator to be
    // found.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", 0, units, 8), 0);
    EXPECT_EQ(GetLastError(), 87u);
}

TEST(CodePage, CodePageInformation) {
    struct {
        UINT page;
        UINT maxCharSize;
    } const rows[] = {{0, 1}, {1252, 1}, {65001, 4}, {65000, 5}, {932, 2}, {54936, 4}, {50220, 8}, {20866, 1}};
    for (const auto &row : rows) {
        CPINFO info{};
        // Stops the test at the first page that fails, since info would hold nothing worth
        // comparing; the streamed page number tells which row it was.
        ASSERT_TRUE(GetCPInfo(row.page, &info)) << row.page;
        EXPECT_EQ(info.MaxCharSize, row.maxCharSize) << row.page;
        EXPECT_EQ(info.DefaultChar[0], '?');
        EXPECT_TRUE(IsValidCodePage(row.page));
    }
    CPINFO info{};
    SetLastError(0);
    EXPECT_FALSE(GetCPInfo(12345, &info));
    EXPECT_EQ(GetLastError(), 87u);
    // Next to the valid 65001, so a check by range instead of by exact page would show up here.
    EXPECT_FALSE(IsValidCodePage(65002));
}

} // namespace
