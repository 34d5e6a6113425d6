// SchedulerTestInstallation - the task's installation in the test process (see SchedulerTestInstallation.h).
#include "SchedulerTestInstallation.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "domino/api.h"
#include "domino/standin.h"
#include "rvkit/rvkit.h"
#include "rvkit/standin.h"

#include "tests/support/TestFiles.h"

namespace scheduler_test {

namespace fs = std::filesystem;

// Version and build here are what the tests expect as "2.1(17)" in the log and "2.1 (17)" in the
// server profile, and what an offered engine has to exceed.
const char *const kEngineCore = "RVCORE-STANDIN 1\nversion 2.1\nbuild 17\ncompat 1\nsigned yes\nmaxdepth 64\n"
                                "rule 40 word lottery\nlang 2057 the and\n";

void SchedulerTest::SetUp() {
    NSTANDIN_SetClock(1, kNow);
    NSTANDIN_SetAddin("mode=never;pace=0");
    RVKIT_STANDIN_ClearInjections();
    // An engine left loaded by an earlier test would outlive its files, so it is shut down before
    // new ones are written.
    RVKIT_Engine_Shutdown();
    domino_test::RemoveDatabase("names.nsf");
    domino_test::RemoveDatabase("RURizi.zor");
    domino_test::CreateDatabase("RURizi.zor");
    SetConfiguration({});
    fs::remove_all(ProductFolder());
    fs::remove_all(domino_test::DataDirectory() + "/.standin");

    workingDirectory_ = domino_test::RootDirectory() + "/prog";
    fs::remove_all(workingDirectory_);
    fs::create_directories(workingDirectory_);
    domino_test::WriteFile(workingDirectory_ + "/rvcore.dll", kEngineCore);
    domino_test::WriteFile(workingDirectory_ + "/rvkit.dll", "the engine library");
    // Remembered before the change of directory, as TearDown returns there. The next SetUp deletes
    // the working directory, which has to be left by then.
    previousDirectory_ = fs::current_path().string();
    fs::current_path(workingDirectory_);
}

void SchedulerTest::TearDown() {
    fs::current_path(previousDirectory_);
    RVKIT_STANDIN_ClearInjections();
    RVKIT_Engine_Shutdown();
    NSTANDIN_SetAddin("mode=clock");
    domino_test::DominoTest::TearDown();
}

// Old configuration documents are deleted before the new one is stored, so one remains however
// often this is called; on a new database the loop runs zero times. An empty list stores four
// items: Form, ActiveConfiguration, ConfigurationName and LogLevel "3".
void SchedulerTest::SetConfiguration(const std::vector<profile_test::TypedItem> &items) {
    for (NOTEID old : profile_test::DocumentsOfForm("RURizi.zor", "voVazeiguration")) {
        DBHANDLE db = NULLHANDLE;
        NSFDbOpen("RURizi.zor", &db);
        NSFNoteDelete(db, old, 0);
        NSFDbClose(db);
    }
    std::vector<profile_test::TypedItem> all = {profile_test::TextItem("Form", "voVazeiguration"),
                                                profile_test::TextItem("ActiveConfiguration", "Yes"),
                                                profile_test::TextItem("ConfigurationName", "Test")};
    bool level = false;
    for (const profile_test::TypedItem &item : items) {
        all.push_back(item);
        // Remembers whether the caller gave a LogLevel, so that the default is not stored as a
        // second item of that name beside it.
        level = level || item.name == "LogLevel";
    }
    if (!level)
        all.push_back(profile_test::TextItem("LogLevel", "3"));
    profile_test::StoreDocument("RURizi.zor", all);
}

std::string SchedulerTest::ProductFolder() {
    return domino_test::DataDirectory() + "/Ravelin";
}

std::vector<std::string> SchedulerTest::LogEntries() {
    // An entry starts with its time stamp and ids; a text with line ends continues on the following lines.
    static const std::regex start(R"(^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\t\(\d+:\d+\)\t)");
    std::vector<fs::path> files;
    if (fs::exists(ProductFolder()))
        for (const auto &entry : fs::directory_iterator(ProductFolder()))
            if (entry.path().filename().string().rfind("Ravelin-rvschd-", 0) == 0)
                files.push_back(entry.path());
    // The names carry a year-first time stamp, as in 20261216063200, so sorting by name puts the
    // files in order of time; a directory iterator promises no order.
    std::sort(files.begin(), files.end());
    std::vector<std::string> entries;
    for (const fs::path &file : files) {
        // A line that matches the pattern opens an entry, of which the text after the second tab
        // is kept; another line is joined to the entry before it with a line feed. Lines ahead of
        // the first entry are dropped.
        for (const std::string &line : SplitCrLf(ReadWholeFile(file.string()))) {
            std::smatch match;
            if (std::regex_search(line, match, start))
                entries.push_back(match.suffix());
            else if (!entries.empty())
                entries.back() += "\n" + line;
        }
    }
    return entries;
}

std::vector<std::string> SchedulerTest::ConsoleLines() {
    std::istringstream text(ReadWholeFile(domino_test::DataDirectory() + "/.standin/console.log"));
    std::vector<std::string> lines;
    // The stamp takes 20 characters: 10 for the date, 8 for the time and two blanks. A line no
    // longer than that is kept whole.
    for (std::string line; std::getline(text, line);)
        lines.push_back(line.size() > 20 ? line.substr(20) : line); // after "YYYY-MM-DD HH:MM:SS "
    return lines;
}

std::vector<profile_test::StoredNote> SchedulerTest::Documents(const std::string &form) {
    std::vector<profile_test::StoredNote> result;
    for (NOTEID id : profile_test::DocumentsOfForm("RURizi.zor", form))
        result.push_back(profile_test::ReadDocument("RURizi.zor", id));
    return result;
}

profile_test::StoredNote SchedulerTest::ServerProfile() {
    const std::string server = "Mail1/Acme";
    return profile_test::ReadProfile("RURizi.zor", "rvserverprofile", &server);
}

} // namespace scheduler_test
