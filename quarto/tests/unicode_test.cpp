/*
 * Checks conversions between wide text and the bytes of a numbered code page, together with the
 * charset name tables used to pick a page. Tests mostly walk rows of input and expected result,
 * and compare failures by the what() text of the exception, a category followed by a message in
 * brackets. Besides ordinary page numbers the conversions accept 0 and -1; -1 pairs characters up
 * to U+00FF with the byte of the same value.
 */
#include <functional>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "quarto/codepage_lookup.h"
#include "quarto/codepage_tables.h"
#include "quarto/console.h"
#include "quarto/exception.h"
#include "quarto/unicode.h"

namespace {

using namespace quarto::unicode;

// Consults the table alone and gives 0 for a name it lacks. The conversions accept 0 as a page, so
// a mistyped name in a row would run against page 0 instead of raising invalid_codepage.
std::int32_t pageNamed(const std::string &charset) {
    auto it = codepage_numbers.find(normalise_charset_name(charset));
    return it == codepage_numbers.end() ? 0 : it->second;
}

TEST(QuartoUnicode, RoundTripsThroughPages) {
    // Texts with an embedded null carry an explicit length; built from the bare literal they would
    // end at the null and the row would prove nothing about it.
    struct {
        std::int32_t page;
        std::wstring text;
    } const rows[] = {
        {65001, L"gr\u00FC\u00DF \u4E2D\u6587 \U0001F600"},
        {65000, L"user+tag@example.com \u00E9\u00E8 ~\\"},
        {1252, L"\u20AC 5 \u00E9t\u00E9 \u201Cquoted\u201D"},
        {0, L"caf\u00E9"},
        {-1, std::wstring(L"\u00FF\0\u0041", 3)},
        {pageNamed("Shift_JIS"), L"\u65E5\u672C\u8A9E \uFF76\uFF85 abc"},
        {pageNamed("KOI8-R"), L"\u041F\u0440\u0438\u0432\u0435\u0442"},
        {28592, L"\u017B\u00F3\u0142\u0107"},
        {65001, std::wstring(L"a\0b", 3)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.page);
        std::string bytes = to_multibyte(row.text, row.page);
        EXPECT_EQ(to_wide(bytes, row.page), row.text);
    }
    EXPECT_EQ(codepage_names.at(28592), "iso-8859-2");
    EXPECT_EQ(to_multibyte(L"\u00E9", 65001), "\xC3\xA9");
    // In UTF-7 a plus sign opens a base64 run, so a literal one is written "+-". U+00E9 is
    // 0000000011101001 in bits, cut into sixes and padded with zeros: 0, 14, 36, which are A, O,
    // k.
    EXPECT_EQ(to_multibyte(L"+\u00E9", 65000), "+-+AOk-");
    EXPECT_EQ(to_wide("\x41\xE9\xFF", -1), L"\u0041\u00E9\u00FF");
    EXPECT_EQ(to_utf8("\xE9"), "\xC3\xA9");
}

// The exception a conversion raises, caught as the family root: category and what() text.
std::string failure(const std::function<void()> &convert) {
    try {
        convert();
    } catch (const generic &e) {
        // Conversion failures carry no message, hence the empty brackets in the expected texts.
        // codepage_name does give one and is tested without this helper.
        EXPECT_STREQ(e.message(), "");
        return e.what();
    }
    return "nothing thrown";
}

TEST(QuartoUnicode, FailuresRaiseTheFamilyWithEmptyMessages) {
    EXPECT_EQ(failure([] { to_wide("abc", 12345); }), "unicode.invalid_codepage[]");
    EXPECT_EQ(failure([] { to_multibyte(L"abc", 12345); }), "unicode.invalid_codepage[]");
    EXPECT_EQ(failure([] { to_multibyte(L"\u4E2D", 1252); }), "unicode.unmappable_character[]");
    EXPECT_EQ(failure([] { to_multibyte(L"\u0100", -1); }), "unicode.unmappable_character[]");
    EXPECT_EQ(failure([] { to_wide("\x93", 932); }), "unicode.unmappable_character[]"); // lone lead byte
    EXPECT_EQ(failure([] { to_wide("ok\x82", 932); }), "unicode.unmappable_character[]");

    // Caught by value and by its own type, so the exception must stay copyable and keep its
    // category in the copy.
    try {
        to_multibyte(L"\u4E2D", 1252);
        ADD_FAILURE() << "nothing thrown";
    } catch (unmappable_character e) {
        EXPECT_STREQ(e.category(), "unicode.unmappable_character");
    }
}

TEST(QuartoUnicode, LenientPagesAndNonStrictEncodingRaiseNothing) {
    // C3 announces a two-byte character, but 28, an opening bracket, cannot continue it: the lead
    // byte becomes U+FFFD and the bracket is kept.
    EXPECT_EQ(to_wide("\xC3\x28", 65001), L"\uFFFD(");
    EXPECT_EQ(to_multibyte(L"a\u4E2Db", 1252, false), "a?b");
    EXPECT_EQ(to_multibyte(L"a\u4E2D", 0, false), "a?");
    EXPECT_EQ(to_multibyte(L"\u0100", -1, false), "?");
    EXPECT_EQ(to_multibyte(std::wstring(1, wchar_t(0xDC00)), 65001), "\xEF\xBF\xBD");
    // Not strict still needs a known page.
    EXPECT_EQ(failure([] { to_multibyte(L"a", 12345, false); }), "unicode.invalid_codepage[]");
}

TEST(QuartoUnicode, EmptyInputConvertsForEveryPage) {
    // 12345 is no known page, yet empty input must convert without raising.
    for (std::int32_t page : {65001, 0, -1, 12345}) {
        EXPECT_EQ(to_wide("", page), L"");
        EXPECT_EQ(to_multibyte(L"", page), "");
    }
    EXPECT_EQ(to_utf8(""), "");
}

TEST(QuartoUnicode, NoFlagsList) {
    for (std::int32_t page : {42, 50221, 50222, 50225, 50227, 50229, 52936, 54936, 57002, 57011, 65000, 65001}) {
        EXPECT_FALSE(accepts_default_char(page)) << page;
    }
    // 50220 and 57012 sit right beside the refused 50221 and 57011, so a range widened by one
    // fails here.
    for (std::int32_t page : {0, -1, 1252, 932, 50220, 57012}) {
        EXPECT_TRUE(accepts_default_char(page)) << page;
    }
}

TEST(QuartoUnicode, Utf16LengthCountsSurrogatePairs) {
    EXPECT_EQ(Utf16Length(L""), 0u);
    EXPECT_EQ(Utf16Length(L"abc\u00E9"), 4u);
    // The emoji counts as two units, 1 + 2 + 1 = 4, even where wchar_t has 32 bits and the text
    // holds three elements.
    EXPECT_EQ(Utf16Length(L"a\U0001F600b"), 4u);
}

TEST(QuartoCodePageTables, NamesAndNumbers) {
    struct {
        const char *name;
        std::int32_t page;
    } const names[] = {
        {"US-ASCII", -1},      {"UTF-8", 65001},        {"Shift_JIS", 932},           {"ISO-8859-8-I", 38598},
        {"iso-ir-100", 1252},  {"ks_c_5601-1987", 949}, {"x-mac-chinesesimp", 10008}, {"ASMO-708", 708},
        {"iso-2022-jp", 50221}};
    for (const auto &row : names) {
        auto it = codepage_numbers.find(normalise_charset_name(row.name));
        ASSERT_NE(it, codepage_numbers.end()) << row.name;
        EXPECT_EQ(it->second, row.page) << row.name;
    }
    EXPECT_EQ(codepage_numbers.count(normalise_charset_name("ISO-8859-1")), 0u);
    EXPECT_EQ(codepage_numbers.count(normalise_charset_name("windows-1252")), 0u);
    EXPECT_EQ(codepage_numbers.size(), 104u);

    EXPECT_EQ(codepage_names.at(37), "IBM037");
    EXPECT_EQ(codepage_names.at(1200), "utf-16");
    EXPECT_EQ(codepage_names.at(50220), "iso-2022-jp");
    EXPECT_EQ(codepage_names.at(50222), "iso-2022-jp");
    EXPECT_EQ(codepage_names.at(54936), "GB18030");
    EXPECT_EQ(codepage_names.at(20000), "x-Chinese_CNS");
    EXPECT_EQ(codepage_names.count(65002), 0u);
    EXPECT_EQ(codepage_names.size(), 140u);
    // Each page a charset name leads to, except -1, must have a name of its own. Going back need
    // not give the same page: iso-2022-jp leads to 50221, while 50220 and 50222 are listed under
    // that name.
    for (const auto &[name, page] : codepage_numbers) {
        if (page != -1) {
            EXPECT_EQ(codepage_names.count(page), 1u) << name;
        }
    }
}

TEST(QuartoCodePageLookup, NamesToPagesAndBack) {
    // Latin and ISO 8859 names are expected at 28590 plus their number: latin5 gives 28595,
    // ISO_8859-15 gives 28605, and latin without a number 28590. An unknown name gives -1, the
    // same as US-ASCII, so the result cannot tell the two apart.
    struct {
        const char *name;
        std::int32_t page;
    } const rows[] = {
        {"UTF-8", 65001},
        {"US-ASCII", -1},
        {"x-no-such-charset", -1},
        {"ISO-8859-1", 28591},
        {"Iso8859_1", 28591},
        {"ISO_8859-15", 28605},
        {"csISOLatin2", 28592},
        {"Latin1", 28591},
        {"latin5", 28595},
        {"latin9", 28599},
        {"latin", 28590},
        {"latin1x", 28591},
        {"windows-1252", 1252},
        {"CP850", 850},
        {"IBM037", 37},
        {"dos-866", 866},
        {"cp", 0},
        {"Shift_JIS", 932},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(codepage_from_name(row.name), row.page) << row.name;
    }
    EXPECT_EQ(codepage_name(65001), "utf-8");
    EXPECT_EQ(codepage_name(1252), "windows-1252");
    EXPECT_EQ(codepage_name(28591), "iso-8859-1");
    try {
        codepage_name(12345);
        ADD_FAILURE() << "no failure";
    } catch (const invalid_codepage &e) {
        EXPECT_STREQ(e.what(), "unicode.invalid_codepage[codepage 12345 is not supported]");
    }
}

TEST(QuartoCodePageLookup, RepresentableOnlyWhenTheRoundTripKeepsTheText) {
    struct {
        std::wstring text;
        std::int32_t page;
        bool representable;
    } const rows[] = {
        {L"", 12345, true}, // empty texts never consult the system
        {L"", -1, true},           {L"abc", 1252, true},           {L"caf\u00E9 \u20AC", 1252, true},
        {L"\u4E2D", 1252, false},  {L"\u0100", -1, false},         {L"\u00FF", -1, true},
        {L"abc", 12345, false},    {L"\u4E2D\u6587", 65001, true}, {L"\u00E9", 28591, true},
        {L"\u0151", 28591, false}, {L"\u0151", 28592, true},
    };
    for (const auto &row : rows) {
        // For non-empty text an unknown page answers false, where the conversions themselves would
        // raise.
        EXPECT_EQ(is_representable(row.text, row.page), row.representable) << row.page;
    }
}

TEST(QuartoConsole, WritesUtf8LinesToStandardOutput) {
    std::ostringstream captured;
    std::streambuf *saved = std::cout.rdbuf(captured.rdbuf());
    Console::WriteLine(L"r\u00E9sum\u00E9 \u4E2D");
    Console::WriteLine(std::string("narrow"));
    // std::cout must get its own buffer back before captured is destroyed, or later output would
    // go through a dangling pointer.
    std::cout.rdbuf(saved);
    EXPECT_EQ(captured.str(), "r\xC3\xA9sum\xC3\xA9 \xE4\xB8\xAD\nnarrow\n");
}

} // namespace
