// Tests of the task's start-up and shut-down in the test process: the log's first entries and the server profile
// after a normal start, the main-server election, and every start-up failure that ends the task with its exact
// console or log line.
#include "scheduler/SchedulerTask.h"

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"
#include "rvkit/standin.h"

#include "common/MainServer.h"

#include "SchedulerTestInstallation.h"
#include "tests/support/CapturedOutput.h"

namespace {

using namespace scheduler_test;
namespace fs = std::filesystem;

// Adds nothing to SchedulerTest: a fresh installation is ready when a test body begins, and the
// task itself is made inside the body, so a test can still spoil a file, a database call or a
// folder before Start sees it.
class SchedulerTaskTest : public SchedulerTest {};

TEST_F(SchedulerTaskTest, StartLogsTheEngineVersionAndWritesTheServerFacts) {
    // SetUp has itself called RVKIT_Engine_Shutdown, so the counts are zeroed before the task
    // exists; otherwise the two calls expected at the end would be three.
    RVKIT_STANDIN_ResetCallCounts();
    {
        // The block ends the task's life before the log and the counts are read, which is what
        // brings the destructor's shut-down into the count.
        SchedulerTask task;
        ASSERT_TRUE(task.Start());
        EXPECT_TRUE(task.state.firstPass);
        EXPECT_TRUE(task.state.mainServerFlag) << "the first server elects itself";
        // A first start without a server profile takes the server name from notes.ini.
        EXPECT_EQ(task.state.serverName, L"Mail1/Acme");
        task.ShutDown();
    }
    const std::vector<std::string> entries = LogEntries();
    // Stops the test before entries[1] and begin() + 2 are used on a shorter log. Five is the two
    // opening entries plus the three compared as a list, and that comparison runs to the end, so a
    // further entry fails it too.
    ASSERT_GE(entries.size(), 5u);
    EXPECT_EQ(entries[0], "STARTING LOG");
    EXPECT_NE(entries[1].find("RAVELIN CONFIGURATION"), std::string::npos) << entries[1];
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 2, entries.end()),
              (std::vector<std::string>{"RV Scheduler: Initialization complete.", "Scanning engine version: 2.1(17)",
                                        "RV Scheduler: Exiting."}));
    const profile_test::StoredNote profile = ServerProfile();
    EXPECT_EQ(profile.TextOf("scanning_engine_version"), "2.1 (17)");
    EXPECT_EQ(profile.TextOf("server_name"), "Mail1/Acme");
    EXPECT_EQ(Documents("MainServer").size(), 1u);
    EXPECT_EQ(RVKIT_STANDIN_CallCount("RVKIT_Engine_Shutdown"), 2u) << "ShutDown, then the engine's destructor";
}

TEST_F(SchedulerTaskTest, AnotherElectedServerOrAFailedElectionKeepsTheDirectoryJobsOff) {
    const std::wstring otherName = L"Mail2/Acme"; // the election keeps a reference to it
    MainServer other(otherName);
    other.Load();
    {
        SchedulerTask task;
        ASSERT_TRUE(task.Start());
        EXPECT_FALSE(task.state.mainServerFlag);
    }
    // A new database drops the election result of the first half, so the other server cannot be
    // what turns the flag off below. The configuration went with the old database and is stored
    // again before the injection is set, so that storing it cannot use the injection up.
    domino_test::RemoveDatabase("RURizi.zor");
    domino_test::CreateDatabase("RURizi.zor");
    SetConfiguration({});
    // The configuration's search passes; the election's search fails.
    NSTANDIN_Inject("NSFSearch", "RURizi", ERR_SI_DB_IO, 1, 1);
    SchedulerTask task;
    ASSERT_TRUE(task.Start());
    EXPECT_FALSE(task.state.mainServerFlag);
    const std::vector<std::string> entries = LogEntries();
    EXPECT_NE(std::find_if(entries.begin(), entries.end(),
                           [](const std::string &e) { return e.rfind("Could not load Mainserver: ", 0) == 0; }),
              entries.end());
}

TEST_F(SchedulerTaskTest, EachFatalStartUpEndsTheTaskWithItsLine) {
    // How a row is checked: a non-empty console text must equal the whole output, an empty one is
    // not compared; the entries are compared from the log's end and as beginnings, so "Could not
    // create server profile document: " accepts any cause behind it.
    struct Row {
        std::string name;
        std::function<void()> prepare;
        std::string console;              // the console's last line
        std::vector<std::string> entries; // the log's last entries; none when no log was opened
    };
    const std::string io = "Database could not be read or written";
    const std::vector<Row> rows = {
        {"configuration unreadable",
         [] { NSTANDIN_Inject("NSFDbOpen", "RURizi", ERR_SI_DB_IO, 0, 0); },
         "Ravelin (nrvjobs.exe) fatal error: Could not open or read configuration database \"RURizi.zor\". Check "
         "that the file exists: Could not open the database: RURizi.zor: " +
             io + ".",
         {}},
        {"engine core missing",
         [] { fs::remove("rvcore.dll"); },
         "Ravelin fatal error. Could not find scanningEngine: rvcore.dll",
         {}},
        {"engine library missing",
         [] { fs::remove("rvkit.dll"); },
         "Ravelin fatal error. Could not find scanningEngine: rvcore.dll",
         {}},
        {"engine core does not load",
         [] { domino_test::WriteFile("rvcore.dll", "not a definitions file\n"); },
         "",
         {"Could not load scanningengine: The Scanning engine was not loaded. This may be caused by attempting to "
          "load an obsolete or corrupted scanning engine",
          "RV Scheduler: Initialization not complete."}},
        {"server profile not written",
         [] { NSTANDIN_Inject("NSFProfileUpdate", nullptr, ERR_SI_DB_IO, 0, 0); },
         "",
         {"Scanning engine version: 2.1(17)", "Could not create server profile document: "}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The framework has already run SetUp and will run TearDown after the body, so the pair is
        // called in this order and stays balanced across the rows.
        TearDown(); // each row on a fresh installation
        SetUp();
        row.prepare();
        test_support::CapturedOutput output(STDOUT_FILENO);
        bool started = true;
        {
            SchedulerTask task;
            started = task.Start();
        }
        // Taken after the task is destroyed, so its last words are included, and before the first
        // expectation, since gtest reports failures on the same standard output.
        const std::string console = output.Take();
        // Lifted before the next row, whose SetUp opens RURizi.zor and would otherwise meet the
        // failure injected for this one.
        NSTANDIN_ClearInjections();
        EXPECT_FALSE(started);
        if (!row.console.empty()) {
            EXPECT_EQ(console, row.console + "\n");
        }
        const std::vector<std::string> entries = LogEntries();
        if (row.entries.empty()) {
            EXPECT_TRUE(entries.empty()) << "no log file";
            continue;
        }
        ASSERT_GE(entries.size(), row.entries.size());
        for (std::size_t i = 0; i < row.entries.size(); ++i) {
            // Counts back from the log's end: with five entries and two expected ones, i = 0 reads
            // entries[3] and i = 1 reads entries[4].
            const std::string &entry = entries[entries.size() - row.entries.size() + i];
            EXPECT_EQ(entry.substr(0, row.entries[i].size()), row.entries[i]);
        }
    }
}

TEST_F(SchedulerTaskTest, ALogThatCannotBeOpenedIsReportedTwiceOnTheConsole) {
    // The product folder's name is taken by a file: the folder "exists", the log cannot be opened in it.
    domino_test::WriteFile(ProductFolder(), "not a folder");
    test_support::CapturedOutput output(STDOUT_FILENO);
    bool started = true;
    {
        SchedulerTask task;
        started = task.Start();
    }
    const std::string console = output.Take();
    fs::remove(ProductFolder());
    EXPECT_FALSE(started);
    const std::string path = ProductFolder() + "/Ravelin-rvschd-20261216063200.log";
    EXPECT_EQ(console, "16-12-2026 06:32:00   Ravelin(rvschd): Could not open file: " + path +
                           "\nRavelin (nrvjobs.exe) could not be loaded. The logfile( " + path +
                           ") could not be opened.\n");
}

} // namespace
