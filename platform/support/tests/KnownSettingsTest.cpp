/* KnownSettingsTest.cpp - the one list of notes.ini settings held to the tree: it names exactly the settings the
 * stand-ins' and the product's sources read (no name missing, none left over), and the guide's table names each; how
 * a name that no program reads is told, with the known name it is probably meant for, from another program's
 * setting; and which values keep the blanks at their ends. */
#include "support/KnownSettings.h"

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/AsciiText.h"

#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// The folders of code that runs in an installation; their tests/, bench/ and fuzz/ are not among it.
const char *const kCodeFolders[] = {"platform", "quarto", "common", "import", "smtp", "router", "scheduler", "tools"};
const std::set<std::string> kTestFolders = {"tests", "bench", "fuzz"};

// Names of the system's prefixes that are no notes.ini setting: an item of the server profile.
const std::set<std::string> kItemsWithASettingsPrefix = {"rvl_version"};

// Where the code reads a notes.ini setting by its name: a string of the system's prefixes, the name handed to a call
// that reads notes.ini, and the API stand-in's own look-up of the data directory.
const std::regex kPrefixed(R"re("((rvl|StandIn)_[A-Za-z_0-9]+)")re");
const std::regex kReadCall(
    R"re(\b(IniValue|Ini|OSGetEnvironmentString|ReadIniVariable|ReadIniVariableWide|LibraryNames)\(\s*"([A-Za-z_][A-Za-z_0-9]*)")re");
const std::regex kOwnLookUp(R"re(ini\.values\.find\("([a-z_]+)"\))re");

bool IsTestCode(const fs::path &path) {
    for (const fs::path &part : path)
        if (kTestFolders.count(part.string()) != 0)
            return true;
    return false;
}

// Every name the code reads, lower-cased as notes.ini compares them.
std::set<std::string> NamesTheCodeReads() {
    std::set<std::string> names;
    const auto add = [&](const std::string &text, const std::regex &pattern, size_t group) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
            names.insert(support::AsciiLower((*it)[group].str()));
    };
    for (const char *folder : kCodeFolders)
        for (const auto &entry : fs::recursive_directory_iterator(fs::path(RV_SOURCE_ROOT) / folder)) {
            const fs::path relative = fs::relative(entry.path(), RV_SOURCE_ROOT);
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || IsTestCode(relative) ||
                (extension != ".cpp" && extension != ".h" && extension != ".c"))
                continue;
            const std::string text = ReadWholeFile(entry.path().string());
            add(text, kPrefixed, 1);
            add(text, kReadCall, 2);
            add(text, kOwnLookUp, 1);
        }
    for (const std::string &item : kItemsWithASettingsPrefix)
        names.erase(item);
    return names;
}

TEST(KnownSettings, NamesExactlyTheSettingsTheCodeReads) {
    std::set<std::string> listed;
    for (std::string_view name : support::KnownSettings::Names())
        listed.insert(support::AsciiLower(name));
    EXPECT_EQ(listed, NamesTheCodeReads()) << "the list, then the names the sources read";
}

TEST(KnownSettings, AnUnreadNameIsToldWithTheKnownNameItIsProbablyMeantFor) {
    struct Case {
        const char *name;
        std::optional<std::string> unread; // none: a known name
        bool meantForTheSystem;
    };
    const Case cases[] = {
        {"ServerNmae", "no program reads \"ServerNmae\"; did you mean ServerName?", true},
        {"rvl_comunity_password", "no program reads \"rvl_comunity_password\"; did you mean rvl_community_password?",
         true},
        {"NSF_HOOK", "no program reads \"NSF_HOOK\"; did you mean NSF_HOOKS?", true},
        {"StandIn_Colour", "no program reads \"StandIn_Colour\"", true},
        {"STANDIN_\x1b[2J", "no program reads \"STANDIN_\\x1B[2J\"", true},
        // Far from every known name and without the system's prefix: another program's, or a product setting that
        // lives in the configuration database instead.
        {"SpamHandlng", "no program reads \"SpamHandlng\"", false},
        {"KitType", "no program reads \"KitType\"", false},
        {"ServerTasksAt1", "no program reads \"ServerTasksAt1\"", false},
        {"servername", std::nullopt, false},
        {"RVL_USE_NAMES_NSF", std::nullopt, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(support::KnownSettings::Unread(c.name), c.unread) << c.name;
        if (c.unread) {
            EXPECT_EQ(support::KnownSettings::LooksMeantForTheSystem(c.name), c.meantForTheSystem) << c.name;
        }
    }
}

TEST(KnownSettings, OnlyThePasswordKeepsTheBlanksAtTheEndsOfItsValue) {
    for (std::string_view name : support::KnownSettings::Names())
        EXPECT_EQ(support::KnownSettings::KeepsBlanksAtEnds(name), name == "rvl_community_password") << name;
    EXPECT_TRUE(support::KnownSettings::KeepsBlanksAtEnds("RVL_COMMUNITY_PASSWORD"));
    EXPECT_FALSE(support::KnownSettings::KeepsBlanksAtEnds("rvl_community_passwor"));
}

TEST(KnownSettings, TheGuideNamesEachInItsTable) {
    const std::string guide = ReadWholeFile(std::string(RV_SOURCE_ROOT) + "/docs/administration.md");
    for (std::string_view name : support::KnownSettings::Names())
        EXPECT_NE(guide.find("\n| `" + std::string(name) + "` |"), std::string::npos) << name;
}

} // namespace
