#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "quarto/directory.h"
#include "quarto/variant.h"

namespace {

namespace fs = std::filesystem;

TEST(QuartoVariant, TextsReadAsIntegers) {
    struct {
        const char *text;
        std::int32_t value;
    } const rows[] = {{"80", 80}, {" 42abc", 42}, {"-7", -7}, {"", 0}, {"0x1F", 0}, {"99999999999", 2147483647}};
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
        throw quarto::variant::type_mismatch("size() failed");
    } catch (quarto::variant::generic e) {
        EXPECT_STREQ(e.what(), "variant.type_mismatch[size() failed]");
    }
}

class QuartoDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        root = (fs::temp_directory_path() / ("quarto-dir-" + std::to_string(::getpid()))).string();
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    void touch(const std::string &name) { std::ofstream(root + "/" + name) << "x"; }
    std::string root;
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
    fs::create_directories(root + "/old");
    std::ofstream(root + "/old/skipped.log") << "x";

    quarto::directory folder(root);
    EXPECT_EQ(folder.files("*", false), (std::vector<std::string>{".hidden", "a.log", "z.log"}));
    EXPECT_EQ(folder.files("*", true),
              (std::vector<std::string>{".hidden", "a.log", "skipped.log", "archived.log", "inner.log", "z.log"}));
    EXPECT_EQ(folder.files("*.LOG", true), (std::vector<std::string>{"a.log", "archived.log", "z.log"}));
    EXPECT_EQ(quarto::directory::find(folder.path(), "*", true, false, false),
              (std::vector<std::string>{"old", "old.log", "sub"}));
}

TEST_F(QuartoDirectory, EmptyAndMissingFoldersListNothing) {
    EXPECT_TRUE(quarto::directory(root).files("*.log", false).empty());
    EXPECT_TRUE(quarto::directory(root + "/missing").files("*", true).empty());
    touch("plain");
    EXPECT_TRUE(quarto::directory(root + "/plain").files("*", false).empty());
}

} // namespace
