// Tests of the job loop in the test process, on the stand-in clock: which jobs the first pass and the later passes
// run, an error that ends a pass (and still ends the first pass), the directory jobs on the main server only, the
// jobs' own failure lines and events, and a changed log level taking effect.
#include "scheduler/JobLoop.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domino/addin.h"
#include "domino/os.h"
#include "domino/standin.h"

#include "common/MainServer.h"
#include "common/RVLConfiguration.h"

#include "SchedulerTestInstallation.h"
#include "scheduler/SchedulerTask.h"
#include "scheduler/SoftwareUpdateTools.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/OwnProcess.h"

namespace {

using namespace scheduler_test;
namespace fs = std::filesystem;

// The first entry each job writes when it runs; the profile information file writes none and is told by its file.
const std::vector<std::pair<std::string, std::string>> kJobMarkers = {
    {"engine", "RV Scheduler: Checking for Scanning engine updates."},
    {"engine", "Scanning Engine Update: "}, // the schedule said no
    {"module", "Domino Module Update: "},
    {"reload", "Configuration-update: "},
    {"export", "LogExport: "},
    {"sync", "UserSynchronisation: Starting"},
    {"import", "Userfile import: This is the Main Server. Starting user-import."},
};

class JobLoopTest : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        // The add-in services count intervals for the whole process. Each test starts its task far beyond where
        // the tests before it left the clock, and first lets every interval of the loop restart there, in a pass
        // of its own, so that no interval has passed when the task's first pass begins.
        static long long lastBase = kNow;
        base_ = lastBase += 100000;
        NSTANDIN_SetClock(1, base_);
        NSTANDIN_SetAddin("mode=clock;pace=0");
        AddInIdle();
        for (DWORD seconds : {7200, 3480, 900})
            AddInSecondsHaveElapsed(seconds);
        NSTANDIN_SetAddin("mode=never;pace=0");
        ASSERT_TRUE(task_.Start());
        started_ = LogEntries().size();
    }
    void TearDown() override {
        task_.ShutDown();
        SchedulerTest::TearDown();
    }

    static std::string InformationFile() { return ProductFolder() + "/profile-information.ini"; }

    // Runs one pass at the given seconds after the start; answers the jobs that ran.
    std::set<std::string> PassAt(long long seconds) {
        NSTANDIN_SetClock(1, base_ + seconds);
        fs::remove(InformationFile());
        const std::size_t before = LogEntries().size();
        AddInIdle(); // a pass begins with the stop test
        JobLoop::RunPass(task_.state);
        const std::vector<std::string> entries = LogEntries();
        std::set<std::string> ran;
        for (const auto &[job, marker] : kJobMarkers)
            for (std::size_t i = before; i < entries.size(); ++i)
                if (entries[i].rfind(marker, 0) == 0)
                    ran.insert(job);
        if (fs::exists(InformationFile()))
            ran.insert("profile");
        return ran;
    }

    // The entries written since the task started.
    std::vector<std::string> EntriesSinceStart() const {
        const std::vector<std::string> entries = LogEntries();
        return std::vector<std::string>(entries.begin() + static_cast<std::ptrdiff_t>(started_), entries.end());
    }

    long long base_ = 0;
    SchedulerTask task_;
    std::size_t started_ = 0;
};

using Jobs = std::set<std::string>;

TEST_F(JobLoopTest, TheFirstPassRunsTheEngineUpdateTheProfileFileTheExportAndTheImport) {
    EXPECT_EQ(PassAt(0), (Jobs{"engine", "profile", "export", "import"}));
    const std::vector<std::string> entries = EntriesSinceStart();
    ASSERT_GE(entries.size(), 5u);
    // No update time is configured and no update service: the first pass asks the engine all the same.
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 4),
              (std::vector<std::string>{"RV Scheduler: Checking for Scanning engine updates.",
                                        "Scanning Engine Update: RV Scheduler: The server was unreachable.",
                                        "LogExport: Done exporting logfiles.",
                                        "Userfile import: This is the Main Server. Starting user-import."}));
    EXPECT_EQ(entries.back(), "Userfile import: Exiting user-import.");
    EXPECT_FALSE(task_.state.firstPass);
    EXPECT_EQ(PassAt(0), Jobs{}) << "no interval has passed";
}

TEST_F(JobLoopTest, LaterPassesFollowTheIntervals) {
    NSTANDIN_SetAddin("mode=clock;pace=0");
    struct Row {
        long long seconds;
        Jobs jobs;
    };
    const Jobs every900 = {"reload", "profile", "export", "sync", "import"};
    auto with = [](Jobs jobs, std::initializer_list<std::string> more) {
        jobs.insert(more);
        return jobs;
    };
    const std::vector<Row> rows = {
        {0, {"engine", "profile", "export", "import"}},
        {600, {}},
        {900, every900},
        {1000, {}},
        {3480, with(every900, {"module"})},
        {3500, {}},
        {7200, with(every900, {"engine", "module"})},
    };
    for (const Row &row : rows)
        EXPECT_EQ(PassAt(row.seconds), row.jobs) << "at +" << row.seconds;
}

TEST_F(JobLoopTest, OffTheMainServerNoDirectoryJobRuns) {
    NSTANDIN_SetAddin("mode=clock;pace=0");
    task_.state.mainServerFlag = false;
    EXPECT_EQ(PassAt(0), (Jobs{"engine", "profile", "export"}));
    EXPECT_EQ(PassAt(900), (Jobs{"reload", "profile", "export"}));
}

TEST_F(JobLoopTest, AnErrorEndsThePassButTheFirstPassIsOverAllTheSame) {
    NSTANDIN_SetAddin("mode=clock;pace=0");
    NSTANDIN_Inject("NSFDbOpen", "RURizi", ERR_SI_DB_IO, 0, 0); // the configuration database cannot be read
    // The engine update cannot read the server profile and ends silently; the reload's error ends the pass.
    EXPECT_EQ(PassAt(900), Jobs{"engine"});
    EXPECT_EQ(EntriesSinceStart(), (std::vector<std::string>{"RV Scheduler: Checking for Scanning engine updates.",
                                                             "Exception thrown in AddinIdleLoop: Unknown exception"}));
    EXPECT_FALSE(task_.state.firstPass);
    NSTANDIN_ClearInjections();
    EXPECT_EQ(PassAt(900), Jobs{}) << "not a first pass again";
    // The failed load switched reloading off; the other jobs run again.
    EXPECT_EQ(PassAt(1800), (Jobs{"profile", "export", "sync", "import"}));
}

TEST_F(JobLoopTest, ALogLevelOfFourFromAReloadKeepsTheLogFiles) {
    NSTANDIN_SetAddin("mode=clock;pace=0");
    const std::string first = domino_test::WriteFile(ProductFolder() + "/Ravelin-rvsmtp-20261216060000.log", "a\r\n");
    PassAt(0);
    EXPECT_FALSE(fs::exists(first));
    SetConfiguration({profile_test::TextItem("LogLevel", "4")});
    const std::string second = domino_test::WriteFile(ProductFolder() + "/Ravelin-rvsmtp-20261216061500.log", "b\r\n");
    EXPECT_EQ(PassAt(900), (Jobs{"reload", "profile", "export", "sync", "import"}));
    EXPECT_EQ(task_.state.log->level.load(), 4);
    EXPECT_TRUE(fs::exists(second));
}

TEST_F(JobLoopTest, JobsReportTheirOwnFailuresAndThePassGoesOn) {
    fs::create_directories(InformationFile() + "/taken"); // a folder where the file should go
    domino_test::WriteFile(ProductFolder() + "/a--b.log", "badly named");
    NSTANDIN_SetAddin("mode=never;pace=0");
    AddInIdle();
    JobLoop::RunPass(task_.state);
    const std::vector<std::string> entries = EntriesSinceStart();
    auto has = [&](const std::string &prefix) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const std::string &e) { return e.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("Could not create ProfileInformationFile: "));
    EXPECT_TRUE(has("LogExport: Error: Application is missing from filename."));
    EXPECT_TRUE(has("Userfile import: Import error.")) << "no directory to read";
    EXPECT_TRUE(has("Userfile import: Exiting user-import.")) << "the pass went on to its last job";
}

TEST_F(JobLoopTest, ASynchronisationFailureBecomesAnEventOfItsCategory) {
    NSTANDIN_Inject("NSFDbOpen", "RURizi", ERR_SI_DB_IO, 0, 1);
    JobLoop::SynchroniseUsers(task_.state);
    const std::vector<profile_test::StoredNote> events = Documents("rvEvent");
    ASSERT_EQ(events.size(), 1u);
    const std::string text = events[0].TextOf("event");
    EXPECT_EQ(text.rfind("UserSynchronisation: Error", 0), 0u) << text;
    EXPECT_EQ(EntriesSinceStart(), (std::vector<std::string>{"UserSynchronisation: Starting", text}));
    EXPECT_EQ(events[0].TextOf("category_text"), "User Synchronization");

    // An event that cannot be written is logged with its own message.
    NSTANDIN_Inject("NSFDbOpen", "RURizi", ERR_SI_DB_IO, 0, 2);
    JobLoop::SynchroniseUsers(task_.state);
    EXPECT_EQ(Documents("rvEvent").size(), 1u);
    const std::vector<std::string> entries = EntriesSinceStart();
    EXPECT_EQ(entries.back().rfind("DBconecction failed: ", 0), 0u) << entries.back();
}

TEST_F(JobLoopTest, TheImportTurnsEveryStepFailureIntoALine) {
    // The import keeps the failures of its steps as messages, that of the names.nsf fallback too, once both directory
    // services refused: its reason follows the error line as any other's. The job writes no event for either.
    struct Row {
        const char *what;
        std::function<void()> inject;
        std::vector<std::string> lastLines;
    };
    const std::vector<Row> rows = {
        // The read step's reason follows its error line: its report is not logged, and the next step would clear it.
        {"no directory to read",
         [] {},
         {"Userfile import: Import error.",
          "Userfile import: ReadDirectoryError: Could not read directory: Could not open the database: names.nsf: "
          "File does not exist.",
          "Userfile import: Exiting user-import."}},
        {"names.nsf cannot be split",
         [] {
             NSTANDIN_Inject("NAMEGetAddressBooks", nullptr, ERR_SI_DB_IO, 0, 2);
             NSTANDIN_Inject("OSPathNetParse", "names.nsf", ERR_SI_PATH, 0, 1);
         },
         {"Userfile import: Import error.",
          "Userfile import: AddressBooksError: Could not read entry (names.nsf)OSPathNetParse call failed: Invalid "
          "database path",
          "Userfile import: Exiting user-import."}},
    };
    NSTANDIN_SetAddin("mode=never;pace=0");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        task_.state.firstPass = true;
        AddInIdle();
        row.inject();
        JobLoop::RunPass(task_.state);
        NSTANDIN_ClearInjections();
        const std::vector<std::string> entries = EntriesSinceStart();
        ASSERT_GE(entries.size(), row.lastLines.size());
        EXPECT_EQ(
            std::vector<std::string>(entries.end() - static_cast<std::ptrdiff_t>(row.lastLines.size()), entries.end()),
            row.lastLines);
        EXPECT_TRUE(Documents("rvEvent").empty());
    }
}

TEST_F(JobLoopTest, AStopDuringTheImportEndsItAfterTheStepAtHand) {
    // Once asked for, a stop stays for the whole process: the import runs in a child of its own.
    const tool_test::RunOutput child = test_support::RunInOwnProcess([&] {
        // One directory entry, so that the import has a step left after reading the directory.
        domino_test::CreateDatabase("names.nsf");
        domino_test::AddNote(
            "names.nsf",
            {{"Form", "Person"}, {"Type", "Person"}, {"FullName", "Ann Lee"}, {"MailFile", "mail/alee.nsf"}});
        NSTANDIN_RequestStop();
        JobLoop::ImportUsers(task_.state);
        const std::vector<std::string> entries = EntriesSinceStart();
        const bool stopped = entries.size() >= 2 &&
                             entries[entries.size() - 2] == "Userfile import: Addin should terminate." &&
                             entries.back() == "Userfile import: Exiting user-import.";
        return stopped ? 0 : 1;
    });
    EXPECT_EQ(child.exitCode, 0) << child.output << child.errorOutput;
}

// Both updates are wanted in the pass at the given seconds after the start, which follows the first pass: every
// weekday, at the hour that pass runs in.
void WantBothUpdatesInPassAt(SchedulerState &state, long long passClock) {
    NSTANDIN_SetClock(1, passClock);
    RVLConfiguration &configuration = state.configuration;
    configuration.updateDayList = {1, 2, 3, 4, 5, 6, 7};
    configuration.wantedComponentList = {1, 2};
    std::wstring reason;
    for (configuration.updateHour = 0; configuration.updateHour < 24; ++configuration.updateHour)
        if (SoftwareUpdateTools::IsUpdateTime(configuration.updateDayList, configuration.updateHour, reason))
            break;
    state.firstPass = false;
}

// notes.ini settings for one test, removed again at its end.
class ScopedSettings {
public:
    explicit ScopedSettings(std::vector<std::pair<std::string, std::string>> settings)
        : settings_(std::move(settings)) {
        for (const auto &[name, value] : settings_)
            OSSetEnvironmentVariable(name.c_str(), value.c_str());
    }
    ~ScopedSettings() {
        for (const auto &setting : settings_)
            OSSetEnvironmentVariable(setting.first.c_str(), "");
    }
    ScopedSettings(const ScopedSettings &) = delete;
    ScopedSettings &operator=(const ScopedSettings &) = delete;

private:
    std::vector<std::pair<std::string, std::string>> settings_;
};

const Jobs kEveryJob = {"engine", "module", "reload", "profile", "export", "sync", "import"};

// An update service that trickles one byte after another, each well within the read time-out, holds neither update
// job past its deadline: both log their cause and the pass goes on to every other job it has to run.
TEST_F(JobLoopTest, ATricklingUpdateServiceHoldsThePassOnlyUntilItsDeadlines) {
    NSTANDIN_SetAddin("mode=clock;pace=0");
    test_support::LoopbackHttpServer::Reply trickle;
    trickle.script = [](const std::function<bool(const std::string &)> &send) {
        if (send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) {
            while (send("x"))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    test_support::LoopbackHttpServer service({{"/rvcore.ashx", trickle}, {"/service.axd", trickle}});
    const ScopedSettings settings({
        {"rvl_update_host", service.HostAndPort()},
        {"rvl_update_query_deadline", "2"},
        {"StandIn_EngineUpdateDeadline", "2"},
    });
    const long long passAt = 7200;
    WantBothUpdatesInPassAt(task_.state, base_ + passAt);

    EXPECT_EQ(PassAt(passAt), kEveryJob);
    const std::vector<std::string> entries = EntriesSinceStart();
    for (const char *line :
         {"Scanning Engine Update: RV Scheduler: The server was unreachable.",
          "Domino Module Update: Software upgrade failed: http.closed[no complete answer within the deadline of "
          "2000 ms]",
          "Userfile import: Exiting user-import."})
        EXPECT_NE(std::find(entries.begin(), entries.end(), line), entries.end()) << line;
}

// With the default settings, an update service that sends one byte every 10 seconds to the engine's fetch and to
// the installer's download holds each for the minimum rate's window of a minute, not until its deadline (300 s,
// 3600 s): both end with their lines and the pass goes on to every other job it has to run.
TEST_F(JobLoopTest, AServiceBelowTheMinimumRateIsGivenUpAndThePassGoesOn) {
    NSTANDIN_SetAddin("mode=clock;pace=0");
    test_support::LoopbackHttpServer::Reply trickle{200, std::string(100000, 'x')};
    trickle.trickle = std::chrono::seconds(10);
    test_support::LoopbackHttpServer service(
        {{"/rvcore.ashx", trickle}, {"/downloads/ravelindominomodule.exe", trickle}});
    const std::string installer = service.Url("/downloads/ravelindominomodule.exe");
    // 1.2.3.5, newer than any installed version the profile holds here; the download fails before its digest counts.
    service.SetReply("/service.axd", {200, service.Url("/downloads") +
                                               "\r\nnote\r\n1\r\nravelindominomodule.exe\r\n"
                                               "281483566841861\r\n" +
                                               std::string(32, '0') + "\r\n\r\n"});
    const ScopedSettings settings({{"rvl_update_host", service.HostAndPort()}});
    const long long passAt = 7200;
    WantBothUpdatesInPassAt(task_.state, base_ + passAt);

    EXPECT_EQ(PassAt(passAt), kEveryJob);
    const std::vector<std::string> entries = EntriesSinceStart();
    for (const std::string &line :
         {std::string("Scanning Engine Update: RV Scheduler: The server was unreachable."),
          "Domino Module Update: Downloading " + installer,
          std::string(
              "Domino Module Update: Software upgrade failed: http.closed[answer slower than the minimum rate of "
              "1024 bytes a second over 60000 ms]"),
          std::string("Userfile import: Exiting user-import.")})
        EXPECT_NE(std::find(entries.begin(), entries.end(), line), entries.end()) << line;
    const std::vector<std::string> targets = service.Targets();
    ASSERT_EQ(targets.size(), 3u) << "the engine's fetch, the query and the download, each once";
    EXPECT_EQ(targets.front(), "/rvcore.ashx");
    EXPECT_EQ(targets.back(), "/downloads/ravelindominomodule.exe");
}

} // namespace
