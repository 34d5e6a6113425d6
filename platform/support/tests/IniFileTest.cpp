/* IniFileTest.cpp - the notes.ini line format: the setting a line makes as an administrator means it (no blanks at
 * the ends of a value but a password's, no byte order mark in a name, no CR), the name of a line that lacks its '=',
 * and edits that keep a marked first line marked. */
#include "support/IniFile.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

TEST(IniFile, ALineGivesTheSettingAnAdministratorMeans) {
    struct Case {
        std::string line;
        std::optional<std::pair<std::string, std::string>> setting; // none: the line sets nothing
    };
    const Case cases[] = {
        // Blanks and tabs an editor leaves at the ends of a value are no part of it; those inside are.
        {"ServerName=Mail1/Acme ", {{"ServerName", "Mail1/Acme"}}},
        {"ServerName=\tMail1/Acme \t\r", {{"ServerName", "Mail1/Acme"}}},
        {"FaultRecovery_Build= Release  8.5.3", {{"FaultRecovery_Build", "Release  8.5.3"}}},
        {"Names=a=b", {{"Names", "a=b"}}},
        {"Empty=", {{"Empty", ""}}},
        {"Blanks= \t ", {{"Blanks", ""}}},
        // A password is taken as written, in any case of its name.
        {"rvl_community_password= secret \t", {{"rvl_community_password", " secret \t"}}},
        {"RVL_Community_Password=  \r", {{"RVL_Community_Password", "  "}}},
        // A byte order mark before the first line is no part of the name, nor of a comment or section line.
        {std::string(kMark) + "Directory=/srv/data", {{"Directory", "/srv/data"}}},
        {std::string(kMark) + "[Notes]", std::nullopt},
        {std::string(kMark) + "; Directory=/old", std::nullopt},
        // A blank before the '=' stays in the name, which no program then reads.
        {"StandIn_SMTPPort =25", {{"StandIn_SMTPPort ", "25"}}},
        {"; StandIn_SMTPPort=25", std::nullopt},
        {"[Notes]", std::nullopt},
        {"=25", std::nullopt},
        {"StandIn_SMTPMaxSize 1000", std::nullopt},
        {"", std::nullopt},
        {"\r", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto parsed = support::ini::ParseLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.setting.has_value()) << '"' << c.line << '"';
        if (parsed) {
            EXPECT_EQ(parsed->name, c.setting->first) << '"' << c.line << '"';
            EXPECT_EQ(parsed->value, c.setting->second) << '"' << c.line << '"';
        }
    }
}

TEST(IniFile, ALineWithoutEqualsIsKnownByTheNameItStartsWith) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"StandIn_SMTPMaxSize 1000", "StandIn_SMTPMaxSize"},
        {"StandIn_SMTPMaxSize\t1000\r", "StandIn_SMTPMaxSize"},
        {"ServerName: Mail1/Acme", "ServerName"},
        {"  Directory /srv/data", "Directory"},
        {std::string(kMark) + "Directory /srv/data", "Directory"},
        {"ServerTasks", "ServerTasks"},
        // Lines that set something, or are meant to set nothing.
        {"ServerName=Mail1/Acme", std::nullopt},
        {"ServerName Mail1=Acme", std::nullopt},
        {"; ServerName Mail1/Acme", std::nullopt},
        {"[Notes]", std::nullopt},
        {"", std::nullopt},
        {" \t", std::nullopt},
        {": value", std::nullopt},
    };
    for (const auto &[line, name] : cases) {
        const auto found = support::ini::NameWithoutEquals(line);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, name) << '"' << line << '"';
    }
}

// Reads and edits take the name after the mark, and an edit of the first line keeps the mark where it was.
TEST(IniFile, ReadersAndEditsAgreeOnAMarkedFirstLine) {
    std::vector<std::string> lines = {std::string(kMark) + "Directory=/srv/data \r", "ServerName=Mail1/Acme\r"};
    EXPECT_EQ(support::ini::FirstValue(lines, "directory"), "/srv/data");
    EXPECT_TRUE(support::ini::SetValue(lines, "DIRECTORY", "/srv/other"));
    EXPECT_EQ(lines,
              (std::vector<std::string>{std::string(kMark) + "DIRECTORY=/srv/other\r", "ServerName=Mail1/Acme\r"}));
    EXPECT_EQ(support::ini::RemoveName(lines, "Directory"), 1u);
    EXPECT_EQ(lines, (std::vector<std::string>{"ServerName=Mail1/Acme\r"}));
}

} // namespace
