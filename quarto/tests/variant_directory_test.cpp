// The variant's readings, conversions, copies and order, and the directory listing (depth first, dot folders skipped)
// in a scratch folder of each test.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "quarto/directory.h"
#include "quarto/exception.h"
#include "quarto/variant.h"

#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(QuartoVariant, TextsReadAsIntegers) {
    struct {
        const char *text;
        std::int32_t value;
    } const rows[] = {{"80", 80}, {" 42abc", 42}, {"-7", -7}, {"", 0}, {"0x1F", 0}, {"99999999999", 2147483647}};
    // Reading skips leading spaces and stops at the first character that is no digit, so "0x1F"
    // gives 0. A value too large for 32 bits is clamped: 99999999999 gives 2147483647.
    for (const auto &row : rows) {
        EXPECT_EQ(quarto::variant(row.text).as_integer(), row.value) << row.text;
    }
    quarto::variant port("8080");
    quarto::variant copy(port);
    quarto::variant assigned("1");
    assigned = port;
    EXPECT_EQ(copy.as_integer(), 8080);
    EXPECT_EQ(assigned.as_integer(), 8080);
}

TEST(QuartoVariant, FamilyIsReachableThroughTheClass) {
    try {
        // The exception types are named through the class, and catching the base by value slices
        // the thrown object, so the copy must still hold the full what() text.
        throw quarto::variant::type_mismatch("size() failed");
    } catch (quarto::variant::generic e) {
        EXPECT_STREQ(e.what(), "variant.type_mismatch[size() failed]");
    }
}

TEST(QuartoVariant, ConversionsByType) {
    using quarto::variant;
    // The type numbers, as the rows show them: 0 empty, 1 integers and booleans, 2 float, 3 narrow
    // text, 4 wide text.
    struct row {
        const char *name;
        variant value;
        std::int32_t type;
        // In bytes, with wide text counted as two per UTF-16 unit: the six characters of " -3.5x"
        // give 12.
        std::uint64_t size;
        // A signed reading: all 64 bits set come out as -1, floats are cut toward zero (-2.5 gives
        // -2), and a text with too large a number stops at INT64_MAX.
        std::int64_t large;
        float floating;
        // Numbers are true unless zero, but among the texts, narrow or wide, just an exact "1" is
        // true; "1 " and "true" are false.
        bool boolean;
        const char *text;
    };
    const std::uint64_t largest = ~std::uint64_t{0};
    const row rows[] = {
        {"empty", variant(), 0, 0, 0, 0.0f, false, ""},
        {"true", variant(true), 1, 8, 1, 1.0f, true, "1"},
        {"false", variant(false), 1, 8, 0, 0.0f, false, "0"},
        {"largest", variant(largest), 1, 8, -1, 18446744073709551616.0f, true, "-1"},
        {"32-bit", variant(std::uint32_t{4000000000u}), 1, 8, 4000000000, 4e9f, true, "4000000000"},
        {"2.5", variant(2.5f), 2, 4, 2, 2.5f, true, "2.500000"},
        {"-2.5", variant(-2.5f), 2, 4, -2, -2.5f, true, "-2.500000"},
        {"text 1", variant("1"), 3, 1, 1, 1.0f, true, "1"},
        {"text 1 space", variant("1 "), 3, 2, 1, 1.0f, false, "1 "},
        {"text true", variant("true"), 3, 4, 0, 0.0f, false, "true"},
        {"text 12abc", variant("12abc"), 3, 5, 12, 12.0f, false, "12abc"},
        {"text abc", variant("abc"), 3, 3, 0, 0.0f, false, "abc"},
        {"text big", variant("99999999999999999999"), 3, 20, INT64_MAX, 1e20f, false, "99999999999999999999"},
        {"null text", variant(static_cast<const char *>(nullptr)), 3, 0, 0, 0.0f, false, ""},
        {"wide", variant(L"ab"), 4, 4, 0, 0.0f, false, "ab"},
        {"wide 1", variant(std::wstring(L"1")), 4, 2, 1, 1.0f, true, "1"},
        {"wide -3.5", variant(L" -3.5x"), 4, 12, -3, -3.5f, false, " -3.5x"},
        {"null wide", variant(static_cast<const wchar_t *>(nullptr)), 4, 0, 0, 0.0f, false, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.value.type(), r.type);
        EXPECT_EQ(r.value.size(), r.size);
        EXPECT_EQ(r.value.as_large(), r.large);
        EXPECT_FLOAT_EQ(r.value.as_floating(), r.floating);
        EXPECT_EQ(r.value.as_boolean(), r.boolean);
        EXPECT_EQ(r.value.as_string(), r.text);
        std::string text = r.text;
        EXPECT_EQ(r.value.as_wstring(), std::wstring(text.begin(), text.end()));
    }
}

TEST(QuartoVariant, RawBytesAndCopies) {
    using quarto::variant;
    EXPECT_EQ(variant().data(), nullptr);
    variant number(std::uint64_t{0x0102});
    const auto *bytes = static_cast<const unsigned char *>(number.data());
    EXPECT_EQ(bytes[0], 0x02); // low byte first
    EXPECT_EQ(bytes[1], 0x01);
    variant wide(L"a\U0001F600");
    EXPECT_EQ(wide.size(), 6u); // UTF-16 units: one for "a", a surrogate pair for the emoji
    // U+1F600 less 10000 hex is F600: its top ten bits, 3D, added to D800 give D83D, and its low
    // ten, 200, added to DC00 give DE00.
    const auto *units = static_cast<const char16_t *>(wide.data());
    EXPECT_EQ(units[0], u'a');
    EXPECT_EQ(units[1], 0xD83D);
    EXPECT_EQ(units[2], 0xDE00);

    auto original = std::make_unique<variant>("kept");
    variant copy(*original);
    variant assigned;
    assigned = *original;
    // The source is destroyed before the copies are read, so a copy that merely pointed into its
    // buffer would read freed memory.
    original.reset();
    EXPECT_EQ(copy.as_string(), "kept");
    EXPECT_EQ(assigned.as_string(), "kept");
    variant wide_copy(wide);
    EXPECT_EQ(wide_copy.as_wstring(), L"a\U0001F600");

    // A wide text the ANSI page cannot hold.
    EXPECT_THROW(variant(L"\u4E2D").as_string(), quarto::unicode::unmappable_character);
}

TEST(QuartoVariant, OrderWithinOneTypeOnly) {
    using quarto::variant;
    EXPECT_TRUE(variant(std::uint64_t{1}) < variant(std::uint64_t{2}));
    EXPECT_TRUE(variant(std::uint64_t{1}) < variant(~std::uint64_t{0})); // unsigned
    EXPECT_FALSE(variant() < variant());
    EXPECT_TRUE(variant(-1.0f) < variant(0.5f));
    EXPECT_TRUE(variant("ab") < variant("abc"));
    EXPECT_TRUE(variant("z") < variant("\xE9"));               // unsigned bytes
    EXPECT_FALSE(variant(L"\uFFFF") < variant(L"\U00010000")); // by UTF-16 units: 0xFFFF > 0xD800
    EXPECT_TRUE(variant(L"a") < variant(L"b"));
    // Values of different types have no order and comparing them raises, so a container sorted
    // with this operator must hold variants of one type.
    try {
        (void)(variant(std::uint64_t{1}) < variant("1"));
        ADD_FAILURE() << "no failure";
    } catch (const quarto::variant::type_mismatch &e) {
        EXPECT_STREQ(e.what(), "variant.type_mismatch[operator <() failed]");
    }
}

class QuartoDirectory : public ::testing::Test {
protected:
    void touch(const std::string &name) { std::ofstream(root + "/" + name) << "x"; }
    // Must stay declared before root: members are initialised in order of declaration, and root is
    // built from this object's path.
    const test_support::ScratchFolder folder{"quarto-dir-"};
    const std::string root = folder.Path();
};

TEST_F(QuartoDirectory, PathEndsWithOneSeparator) {
    EXPECT_EQ(quarto::directory("/var/logs").path(), "/var/logs/");
    EXPECT_EQ(quarto::directory("/var/logs/").path(), "/var/logs/");
    EXPECT_EQ(quarto::directory("").path(), "/");
}

TEST_F(QuartoDirectory, ListsFilesDepthFirstAndSkipsDotFolders) {
    touch("a.log");
    touch(".hidden");
    touch("z.log");
    fs::create_directories(root + "/sub");
    fs::create_directories(root + "/.svn");
    std::ofstream(root + "/sub/inner.log") << "x";
    std::ofstream(root + "/.svn/entries") << "x";
    fs::create_directories(root + "/old.log");
    std::ofstream(root + "/old.log/archived.log") << "x";
    // "old" comes before "old.log" when bare names are compared. With a separator added to folder
    // names the order would turn round, as a dot (2E) is below a slash (2F).
    fs::create_directories(root + "/old");
    std::ofstream(root + "/old/skipped.log") << "x";

    quarto::directory folder(root);
    EXPECT_EQ(folder.files("*", false), (std::vector<std::string>{".hidden", "a.log", "z.log"}));
    // A folder's files stand where its name falls in the sorted list, so those of old, old.log and
    // sub come between a.log and z.log. The results are bare file names without their folder.
    EXPECT_EQ(folder.files("*", true),
              (std::vector<std::string>{".hidden", "a.log", "skipped.log", "archived.log", "inner.log", "z.log"}));
    // The pattern ignores case and also decides which folders are entered: old.log matches, so
    // archived.log is found, while old and sub do not, so skipped.log and inner.log are absent.
    // The folder old.log itself is not listed.
    EXPECT_EQ(folder.files("*.LOG", true), (std::vector<std::string>{"a.log", "archived.log", "z.log"}));
    EXPECT_EQ(quarto::directory::find(folder.path(), "*", true, false, false),
              (std::vector<std::string>{"old", "old.log", "sub"}));
}

TEST_F(QuartoDirectory, EmptyAndMissingFoldersListNothing) {
    EXPECT_TRUE(quarto::directory(root).files("*.log", false).empty());
    EXPECT_TRUE(quarto::directory(root + "/missing").files("*", true).empty());
    touch("plain");
    // A path that names a plain file behaves like a missing folder: an empty list and no
    // exception.
    EXPECT_TRUE(quarto::directory(root + "/plain").files("*", false).empty());
}

} // namespace
