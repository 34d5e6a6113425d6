// Tests of the text and path helpers: UTF-8 decoding with byte widening, encoding, the cut at a byte limit, formula
// quoting, file names, the case-insensitive existence test and the test for a folder that takes a new file.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/FileTools.h"
#include "common/FormulaQuote.h"
#include "common/TextEncoding.h"

#include "tests/support/DominoTestData.h"

namespace {

// Runs each case through both forms, the one that returns a string and the one that fills an
// output argument. A byte that belongs to no valid UTF-8 sequence becomes the character of the
// same number, so no input is refused and no byte is lost.
TEST(NarrowToWide, DecodesUtf8AndWidensEveryInvalidByte) {
    struct Case {
        const char *name;
        std::string bytes;
        std::wstring expected;
    };
    // Some literals are split because a hex escape takes every hex digit after it: "\x9Fe" would
    // be one escape. The invalid rows would decode to something if the checks were loose: C0 AF to
    // "/", ED A0 80 to the surrogate D800, F4 90 80 80 to 110000, one past the last code point.
    // Each of their bytes is widened alone instead, as are E2 82 of the cut sequence.
    const Case cases[] = {
        {"empty", "", L""},
        {"ascii", "Mail1/Acme", L"Mail1/Acme"},
        {"two-byte",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         L"Gr\u00FC\u00DFe"},
        {"three-byte", "\xE2\x82\xAC", L"\u20AC"},
        {"four-byte", "\xF0\x9F\x98\x80", L"\U0001F600"},
        {"latin-1 byte alone", "caf\xE9", L"caf\u00E9"},
        {"high bytes", "\x80\xFF", L"\u0080\u00FF"},
        {"overlong slash", "\xC0\xAF", L"\u00C0\u00AF"},
        {"encoded surrogate", "\xED\xA0\x80", L"\u00ED\u00A0\u0080"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\u00F4\u0090\u0080\u0080"},
        {"sequence cut at the end", "a\xE2\x82", L"a\u00E2\u0082"},
        {"lead byte before ascii",
         "\xC3"
         "A",
         L"\u00C3A"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NarrowToWide(c.bytes), c.expected) << c.name;
        // Old content shows that the output is replaced and not appended to.
        std::wstring output = L"old";
        NarrowToWide(c.bytes.c_str(), output);
        EXPECT_EQ(output, c.expected) << c.name;
    }
}

// The pointer form knows no length: it ends at the first NUL, and a null pointer gives an empty
// text. The string form converts the full size, NUL included.
TEST(NarrowToWide, PointerFormStopsAtNulAndConvertsLongTextsWhole) {
    std::wstring output = L"old";
    NarrowToWide(nullptr, output);
    EXPECT_EQ(output, L"");

    // The explicit length 5 is needed, since the constructor without it would stop at the NUL and
    // leave "ab".
    const std::string withNul("ab\0cd", 5);
    NarrowToWide(withNul.c_str(), output);
    EXPECT_EQ(output, L"ab");
    EXPECT_EQ(NarrowToWide(withNul), std::wstring(L"ab\0cd", 5));

    const std::string longText(5000, 'x'); // every caller's text is bounded by its own API buffer: no cut here
    NarrowToWide(longText.c_str(), output);
    EXPECT_EQ(output, std::wstring(5000, L'x'));
}

// Relies on a wchar_t of 32 bits, where one wide character holds a whole code point. U+10000 less
// 0x10000 is 0 and gives the pair D800 DC00; U+10FFFF gives 0xFFFFF, ten set bits for each half,
// so DBFF DFFF.
TEST(WideToUtf16, SurrogatePairsAboveTheBasicPlaneAndBack) {
    struct Case {
        std::wstring wide;
        std::u16string utf16;
    } cases[] = {
        {L"", u""},
        {L"a\u00e9\uffff", u"a\u00e9\uffff"},
        {L"\U00010000", {0xD800, 0xDC00}},
        {L"x\U0010FFFFy", {u'x', 0xDBFF, 0xDFFF, u'y'}},
        {std::wstring(1, static_cast<wchar_t>(0xDC00)), {0xDC00}}, // a lone surrogate passes as it is
    };
    for (const Case &c : cases) {
        EXPECT_EQ(WideToUtf16(c.wide), c.utf16);
        EXPECT_EQ(Utf16ToWide(c.utf16), c.wide);
    }
    // A high surrogate without its low half, or at the end, stays a lone value.
    EXPECT_EQ(Utf16ToWide(std::u16string{0xD800, u'a', 0xD801}),
              (std::wstring{static_cast<wchar_t>(0xD800), L'a', static_cast<wchar_t>(0xD801)}));
}

// A surrogate and a value above 10FFFF have no UTF-8 form, so each is written as U+FFFD, the bytes
// EF BF BD. Such texts do not survive the way there and back; the round trip at the end uses valid
// characters only.
TEST(WideToNarrow, EncodesUtf8AndReplacesWhatIsNoScalarValue) {
    EXPECT_EQ(WideToNarrow(L"a\nb\u00e9\U0001F600"), "a\nb\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(WideToNarrow(std::wstring{static_cast<wchar_t>(0xDFFF), static_cast<wchar_t>(0x110000)}),
              "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(NarrowToWide(WideToNarrow(L"Gr\u00fc\u00dfe \u4e2d")), L"Gr\u00fc\u00dfe \u4e2d");
}

// The cut may fall short of the limit but never goes past it. "a" and the euro sign are 4 bytes:
// with limit 3 the sign would lose its last byte, so the cut goes back to 1. Bytes that start no
// sequence, such as C0, F8 or a run of continuation bytes, offer nothing to go back to and are cut
// at the limit itself.
TEST(Utf8Cut, EndsBeforeASequenceTheLimitWouldSplitAndKeepsInvalidBytes) {
    const std::string euro = "\xE2\x82\xAC";
    const std::string smile = "\xF0\x9F\x98\x80";
    const struct {
        const char *name;
        std::string text;
        std::size_t limit, cut;
    } cases[] = {
        {"within the limit", "ab" + euro, 5, 5},
        {"ascii over the limit", "abcdef", 4, 4},
        {"two-byte sequence split", "a\xC3\xA9", 2, 1},
        {"three-byte sequence split after its lead", "a" + euro, 2, 1},
        {"three-byte sequence split before its last byte", "a" + euro, 3, 1},
        {"four-byte sequence split before its last byte", "a" + smile + "b", 4, 1},
        {"four-byte sequence ends at the limit", "a" + smile + "b", 5, 5},
        {"limit 0", euro, 0, 0},
        {"text of continuation bytes only", "\x80\x80\x80\x80\x80", 4, 4},
        {"stray continuation after a whole character", "a\xC3\xA9\x80\x80", 4, 4},
        {"lead byte of no sequence", "ab\xC0\x80", 3, 3},
        {"lead byte announcing more than four bytes", "ab\xF8\x80", 3, 3},
    };
    for (const auto &c : cases) {
        // The cut is a byte count, not a number of characters.
        EXPECT_EQ(Utf8CutLength(c.text, c.limit), c.cut) << c.name;
        // What the cut leaves is whole: a second look at it keeps it.
        EXPECT_EQ(Utf8CompleteLength(std::string_view(c.text).substr(0, c.cut)), c.cut) << c.name;
    }
    // A text that another writer has cut: a final sequence left short goes, a whole one stays.
    EXPECT_EQ(Utf8CompleteLength("ab\xE2\x82"), 2u);
    // Two ASCII bytes and the three of the euro sign: the whole text counts.
    EXPECT_EQ(Utf8CompleteLength("ab" + euro), 5u);
    EXPECT_EQ(Utf8CompleteLength(""), 0u);
}

// Each input character is escaped once, and an added backslash is not escaped again. In the last
// case backslash and quote, two characters, become four: two backslashes, then a backslash and the
// quote.
TEST(FormulaQuote, EscapesBackslashAndQuoteOnly) {
    EXPECT_EQ(FormulaQuote(""), "");
    EXPECT_EQ(FormulaQuote("mail/alee.nsf"), "mail/alee.nsf");
    EXPECT_EQ(FormulaQuote("a\"b"), "a\\\"b");
    EXPECT_EQ(FormulaQuote("C:\\logs\\x.log"), "C:\\\\logs\\\\x.log");
    EXPECT_EQ(FormulaQuote("\\\""), "\\\\\\\"");
}

// Slash and backslash count alike and the later one decides, also in mixed paths. A path that ends
// in a separator has an empty file name, not the name of the folder.
TEST(NarrowFileNameFromPath, TakesTheTextAfterTheLastSeparator) {
    const std::pair<std::string, std::string> cases[] = {
        {"a.log", "a.log"},
        {"C:\\logs\\a.log", "a.log"},
        {"/var/log/a.log", "a.log"},
        {"logs\\sub/a.log", "a.log"},
        {"logs/sub\\a.log", "a.log"},
        {"logs/", ""},
        {"logs\\", ""},
        {"", ""},
    };
    for (const auto &[path, expected] : cases)
        EXPECT_EQ(NarrowFileNameFromPath(path), expected) << path;
}

// The case may differ in the folder as well as in the file name, and backslashes work as
// separators. A path that goes on below a plain file is missing, not an error.
TEST(FileExists, FindsFilesAndFoldersIgnoringCaseWhereTheExactNameIsMissing) {
    namespace fs = std::filesystem;
    const std::string root = domino_test::RootDirectory() + "/exists";
    fs::create_directories(root + "/Logs");
    domino_test::WriteFile(root + "/Logs/RURizi.zor", "x");

    const std::pair<std::string, bool> cases[] = {
        {root + "/Logs/RURizi.zor", true},
        {root + "/logs/rurizi.zor", true},
        {root + "/LOGS/RURIZI.ZOR", true},
        {root + "\\Logs\\RURizi.zor", true},
        {root + "/Logs", true},
        {root + "/Logs/missing.zor", false},
        {root + "/Other/RURizi.zor", false},
        {root + "/Logs/RURizi.zor/x", false},
        {"", false},
    };
    for (const auto &[path, expected] : cases) {
        EXPECT_EQ(FileExists(NarrowToWide(path)), expected) << path;
    }
}

// The file itself need not exist: profile-information.ini is never created here and the answer is
// still true. What counts is a name after the last separator and a parent that is a folder, so a
// plain file as parent is refused. A bare name has the working folder as its parent.
TEST(FolderAcceptsFile, NeedsAFileNameAndAnExistingFolder) {
    namespace fs = std::filesystem;
    const std::string root = domino_test::RootDirectory() + "/accepts";
    fs::create_directories(root + "/Ravelin");
    domino_test::WriteFile(root + "/plain.txt", "x");

    const std::pair<std::string, bool> cases[] = {
        {root + "/Ravelin/profile-information.ini", true},
        {root + "/Ravelin/", false},
        {root + "/missing/profile-information.ini", false},
        {root + "/plain.txt/profile-information.ini", false},
        {"profile-information.ini", true}, // the working folder
        {"", false},
    };
    for (const auto &[path, expected] : cases) {
        EXPECT_EQ(FolderAcceptsFile(NarrowToWide(path)), expected) << path;
    }
}

} // namespace
