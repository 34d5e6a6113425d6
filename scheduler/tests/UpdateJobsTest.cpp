// Tests of the two update jobs in the test process, against a loopback update service: every answer of the engine's
// update with its log and console lines, an installed update recorded in the server profile and as an installed-update
// document, the update schedule; and the module update from the query to an installer started in its own process
// group, with every refusal and failure as its line and event.
#include "scheduler/UpdateJobs.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domino/os.h"
#include "domino/standin.h"
#include "rvkit/standin.h"

#include "quarto/environment.h"
#include "quarto/md5.h"

#include "common/UpdateSettings.h"

#include "SchedulerTestInstallation.h"
#include "scheduler/SchedulerTask.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SignedFile.h"
#include "tests/support/TestCertificates.h"

namespace {

using namespace scheduler_test;
using test_support::LoopbackHttpServer;
namespace fs = std::filesystem;

// kNow is a Wednesday (4), 06:32 UTC.
constexpr std::int32_t kToday = 4;
constexpr std::int32_t kThisHour = 6;
constexpr std::int32_t kEngine = 1;
constexpr std::int32_t kModule = 2;

const std::string kChecking = "RV Scheduler: Checking for Scanning engine updates.";
const std::string kEnginePrefix = "Scanning Engine Update: ";
const std::string kModulePrefix = "Domino Module Update: ";
// 1.2.3.5 as a version number: four 16-bit parts, the first in the highest bits.
const char kOffered[] = "281483566841861";

// Builds an engine in the format of kEngineCore. The defaults make one that can be installed, so a
// row names just what it spoils: compat "2" is refused as incompatible, signed "no" as unsigned.
// Version 2.2, build 18 is newer than the installed 2.1, build 17.
std::string Definitions(const std::string &version, const std::string &build, const std::string &compat = "1",
                        const std::string &signedFlag = "yes") {
    return "RVCORE-STANDIN 1\nversion " + version + "\nbuild " + build + "\ncompat " + compat + "\nsigned " +
           signedFlag + "\nmaxdepth 64\nrule 40 word lottery\n";
}

// A file that cannot be opened gives an empty string rather than an error, which InstallerRecord
// returns when no installer has run.
std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test runs the jobs on a started task with a loopback service that offers a newer, signed
// installer; a test then changes the offer, the settings or the schedule and compares what was
// logged since SetUp. server_ belongs to the test object, so its replies and recorded requests
// survive a TearDown and SetUp called inside a test, and only what SetUp sets again is renewed.
class UpdateJobsTest : public SchedulerTest {
protected:
    // The update signer's certificate and another one, and the installer signed by each.
    static void SetUpTestSuite() {
        keys_ = new quarto_test::test_certificates();
        keys_->issue("signer", "/CN=Ravelin Update Signer", "DNS:updates.test");
        keys_->issue("stranger", "/CN=Somebody Else", "DNS:stranger.test");
        ASSERT_EQ(keys_->failure(), "");
        // The installer records its arguments, its process id and its process group, then ends before the
        // signature that follows its last line.
        std::ofstream(Key("installer.payload"), std::ios::binary)
            << "#!/bin/sh\n"
               "stat=$(cat /proc/$$/stat); set -- \"$@\" ${stat##*) }\n"
               "echo \"$1 pid $$ pgrp $4\" >\"$RV_TEST_INSTALLER_MARKER.part\"\n"
               "mv \"$RV_TEST_INSTALLER_MARKER.part\" \"$RV_TEST_INSTALLER_MARKER\"\n"
               "exit 0\n";
        // Both files hold the same script and differ in the signer alone. SetUp names the
        // thumbprint of "signer" as the accepted one, so the stranger's file has to fail on who
        // signed it.
        for (const char *who : {"signer", "stranger"})
            test_support::SignFile(Key("installer.payload"), keys_->certificate_file(who), keys_->key_file(who),
                                   Key(std::string("installer.") + who));
        // Signed as it should be, but no program.
        std::ofstream(Key("document.payload"), std::ios::binary) << "release notes, not a program\n";
        test_support::SignFile(Key("document.payload"), keys_->certificate_file("signer"), keys_->key_file("signer"),
                               Key("document.signer"));
    }
    static void TearDownTestSuite() { delete keys_; }
    static std::string Key(const std::string &name) { return keys_->folder() + "/" + name; }

    // The settings and the offer come before the task starts, and the two counts come last, so
    // that the start-up's own entries stay out of what the tests compare. The settings outlast the
    // fixture, so TearDown empties them.
    void SetUp() override {
        SchedulerTest::SetUp();
        marker_ = domino_test::RootDirectory() + "/installer.ran";
        // A marker left by an earlier run would end the wait in InstallerRecord at once.
        fs::remove(marker_);
        ::setenv("RV_TEST_INSTALLER_MARKER", marker_.c_str(), 1);
        OSSetEnvironmentVariable("rvl_update_host", server_.HostAndPort().c_str());
        OSSetEnvironmentVariable("rvl_update_check", "0123456789abcdef0123456789abcdef");
        OSSetEnvironmentVariable("rvl_update_signer_sha1",
                                 test_support::ThumbprintHex(keys_->certificate_file("signer")).c_str());
        Offer(ReadBytes(Key("installer.signer")));
        ASSERT_TRUE(task_.Start());
        // After Start the flag is true, and in that first pass the engine update does not ask the
        // schedule. The tests begin with the second pass, where it does.
        task_.state.firstPass = false;
        Schedule({kToday}, {kEngine, kModule});
        started_ = LogEntries().size();
        consoleStarted_ = ConsoleLines().size();
    }
    // Shuts the task down before the fixture beneath leaves the working directory and shuts the
    // engine down.
    void TearDown() override {
        task_.ShutDown();
        for (const char *name : {"rvl_update_host", "rvl_update_check", "rvl_update_signer_sha1"})
            OSSetEnvironmentVariable(name, "");
        SchedulerTest::TearDown();
    }

    // Changes the running task's configuration in memory; the stored document keeps its items. The
    // hour is set to the clock's own, so a refusal comes from the day or the wanted list.
    void Schedule(std::vector<std::int32_t> days, std::vector<std::int32_t> wanted) {
        task_.state.configuration.updateDayList = std::move(days);
        task_.state.configuration.updateHour = kThisHour;
        task_.state.configuration.wantedComponentList = std::move(wanted);
    }
    // The service offers these installer bytes as version 1.2.3.5 with their digest.
    void Offer(const std::string &installer, const std::string &digest = "") {
        // The answer is lines ended by CR LF: the download folder's address, a note, a 1 for an
        // offer (tests write 0 for none), the file name, the version number and the MD5 digest.
        // Without a given digest it is computed from the bytes, so that an altered installer
        // passes the digest check and meets the signature check.
        server_.SetReply("/downloads/ravelindominomodule.exe", {200, installer});
        server_.SetReply("/service.axd",
                         {200, server_.Url("/downloads") + "\r\nnote\r\n1\r\nravelindominomodule.exe\r\n" + kOffered +
                                   "\r\n" + (digest.empty() ? quarto::coding::md5(installer).hex_digest() : digest) +
                                   "\r\n\r\n"});
    }
    std::vector<std::string> EntriesSinceStart() const {
        const std::vector<std::string> entries = LogEntries();
        return std::vector<std::string>(entries.begin() + static_cast<std::ptrdiff_t>(started_), entries.end());
    }
    std::vector<std::string> ConsoleSinceStart() const {
        const std::vector<std::string> lines = ConsoleLines();
        return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(consoleStarted_), lines.end());
    }
    // The installer's record, once it has run; empty when it has not run within the deadline.
    std::string InstallerRecord() const {
        // The installer runs as a process of its own that the job does not wait for, so its record
        // is polled for. The script writes to a .part file and renames it, so once the marker
        // exists it is complete.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(marker_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ReadBytes(marker_);
    }

    static inline quarto_test::test_certificates *keys_ = nullptr;
    // Declared ahead of the server and the task: members are built in this order and destroyed in
    // reverse, so the socket environment is there before the server opens and until both are gone.
    quarto::internet::environment sockets_;
    LoopbackHttpServer server_;
    SchedulerTask task_;
    std::size_t started_ = 0;
    std::size_t consoleStarted_ = 0;
    std::string marker_;
};

TEST_F(UpdateJobsTest, AnOfferedEngineIsInstalledFromTheStagingFileOrTheService) {
    struct Row {
        std::string name;
        bool staging;
    };
    // The staging row has to come first. Targets grows over the life of server_, so after the
    // service row it would hold "/rvcore.ashx" and the empty list expected for the staging row
    // would fail.
    for (const Row &row : {Row{"staging file", true}, Row{"update service", false}}) {
        SCOPED_TRACE(row.name);
        TearDown(); // each row on a fresh installation
        SetUp();
        if (row.staging)
            domino_test::WriteFile("rvcore.update.dll", Definitions("2.2", "18"));
        else
            server_.SetReply("/rvcore.ashx", {200, Definitions("2.2", "18")});
        // Read after SetUp, because the start-up writes the profile too; the difference leaves the
        // job's own two writes.
        const DWORD profileWrites = NSTANDIN_CallCount("NSFProfileUpdate");
        UpdateJobs::UpdateEngine(task_.state);
        EXPECT_EQ(EntriesSinceStart(),
                  (std::vector<std::string>{kChecking, "RV Scheduler: Scanning engine update installed.",
                                            kEnginePrefix + "New version: 2.2, build: 18"}));
        EXPECT_EQ(NSTANDIN_CallCount("NSFProfileUpdate") - profileWrites, 2u) << "the old version, then the new";
        EXPECT_EQ(ServerProfile().TextOf("scanning_engine_version"), "2.2 (18)");
        const std::vector<profile_test::StoredNote> notes = Documents("rvinstallationupdatenote");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].TextOf("install_item"), "Scanning Engine");
        EXPECT_EQ(notes[0].TextOf("update_version"), "2.2 (18)");
        EXPECT_EQ(notes[0].TextOf("installed_on_server"), "Mail1/Acme");
        EXPECT_FALSE(fs::exists("rvcore.update.dll")) << "a used staging file goes";
        EXPECT_EQ(server_.Targets(),
                  row.staging ? std::vector<std::string>{} : std::vector<std::string>{"/rvcore.ashx"});
        EXPECT_TRUE(ConsoleSinceStart().empty());
    }
}

TEST_F(UpdateJobsTest, EachAnswerOfTheEngineHasItsLine) {
    struct Row {
        std::string name;
        std::function<void(LoopbackHttpServer &)> prepare;
        std::string line; // after the prefix; empty: none
        bool console;
    };
    const std::string notAvailable = "RV Scheduler: An updated engine was not available.";
    const std::string unreachable = "RV Scheduler: The server was unreachable.";
    const std::string incompatible = "RV Scheduler: The updated Scanning Engine is not compatible with the current "
                                     "version.";
    const std::string unsignedEngine = "RV Scheduler: The updated Scanning Engine does not contain a valid "
                                       "Authenticode digital signature.";
    // The answer is copied into the returned function, which runs long after this call has ended.
    // The injection replaces the engine's answer once.
    auto inject = [](std::uint32_t answer) {
        return [answer](LoopbackHttpServer &) { RVKIT_STANDIN_Inject("RVKIT_Engine_Update", answer, 0, 1); };
    };
    auto serve = [](std::string definitions) {
        return [definitions](LoopbackHttpServer &server) { server.SetReply("/rvcore.ashx", {200, definitions}); };
    };
    // The first row relies on its place: server_ keeps the replies of earlier rows, so an engine
    // served before it would still be there. The rows after it each set the reply, the host or the
    // injected answer anew. An unreachable host and an empty setting give the same line.
    const std::vector<Row> rows = {
        {"nothing at the service", [](LoopbackHttpServer &) {}, notAvailable, false},
        {"the same version", serve(Definitions("2.1", "17")), notAvailable, false},
        {"incompatible", serve(Definitions("2.2", "18", "2")), incompatible, true},
        {"unsigned", serve(Definitions("2.2", "18", "1", "no")), unsignedEngine, false},
        {"service unreachable",
         [](LoopbackHttpServer &) {
             OSSetEnvironmentVariable("rvl_update_host",
                                      ("127.0.0.1:" + std::to_string(test_support::UnusedLoopbackPort())).c_str());
         },
         unreachable, false},
        {"no service configured", [](LoopbackHttpServer &) { OSSetEnvironmentVariable("rvl_update_host", ""); },
         unreachable, false},
        {"not initialised", inject(0x10000), "RV Scheduler: The Scanning engine was not succesfully intialized.",
         false},
        {"not permitted", inject(0x10009),
         "RV Scheduler: The updater has no permission to overwrite the existing engine.", true},
        {"an answer of its own", inject(0x10001), "", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        row.prepare(server_);
        UpdateJobs::UpdateEngine(task_.state);
        std::vector<std::string> expected = {kChecking};
        if (!row.line.empty())
            expected.push_back(kEnginePrefix + row.line);
        EXPECT_EQ(EntriesSinceStart(), expected);
        // A console line is the task's name (here the test program's), then the text.
        const std::vector<std::string> console = ConsoleSinceStart();
        // Of the rows, only "incompatible" and "not permitted" also speak on the console; the
        // count is asserted before the line is indexed.
        ASSERT_EQ(console.size(), row.console ? 1u : 0u);
        if (row.console) {
            // Cut at the first ": ", which ends the task's name; the text after it holds another
            // one, in "RV Scheduler: ", and must stay whole.
            EXPECT_EQ(console[0].substr(console[0].find(": ") + 2), row.line);
        }
        EXPECT_EQ(ServerProfile().TextOf("scanning_engine_version"), "2.1 (17)");
        EXPECT_TRUE(Documents("rvinstallationupdatenote").empty());
    }
}

TEST_F(UpdateJobsTest, TheScheduleHoldsTheEngineBackFromTheSecondPassOnly) {
    Schedule({1}, {kEngine, kModule}); // Sundays only
    // Wednesday is not in the list, so reaching the checking line shows that the schedule was
    // skipped.
    task_.state.firstPass = true;
    UpdateJobs::UpdateEngine(task_.state);
    EXPECT_EQ(EntriesSinceStart().at(0), kChecking) << "the first pass does not ask the schedule";
    // Moves the start of the comparison past what the first pass logged; the following refusals
    // are then compared as a complete list, which also shows that a refused pass does not log the
    // checking line.
    started_ = LogEntries().size();
    task_.state.firstPass = false;
    UpdateJobs::UpdateEngine(task_.state);
    Schedule({kToday}, {kModule});
    UpdateJobs::UpdateEngine(task_.state);
    const std::string refused =
        kEnginePrefix + "According to configuration, the scanning engine should not be updated: ";
    EXPECT_EQ(
        EntriesSinceStart(),
        (std::vector<std::string>{refused + "It is not time to update. Todays weekday (4) did not match.",
                                  refused + "It is time to update, but the scanning-engine should not be updated."}));

    // A server profile that cannot be read ends the job after its first line.
    Schedule({kToday}, {kEngine});
    started_ = LogEntries().size();
    NSTANDIN_Inject("NSFDbOpen", "RURizi", ERR_SI_DB_IO, 0, 1);
    UpdateJobs::UpdateEngine(task_.state);
    EXPECT_EQ(EntriesSinceStart(), std::vector<std::string>{kChecking});
}

TEST_F(UpdateJobsTest, ANewerSignedInstallerIsStartedWithSilentInItsOwnProcessGroup) {
    // The compared list gives the order of the steps: the version decides first, then the file is
    // fetched, its signature is checked, and only a verified file is started.
    UpdateJobs::UpdateModule(task_.state);
    const std::string path = domino_test::DataDirectory() + "/Ravelin/update/ravelindominomodule.exe";
    EXPECT_EQ(
        EntriesSinceStart(),
        (std::vector<std::string>{kModulePrefix + "Upgrading to version 1.2.3.5",
                                  kModulePrefix + "Downloading " + server_.Url("/downloads/ravelindominomodule.exe"),
                                  kModulePrefix + "Verifying: " + path,
                                  kModulePrefix + "This is an authentic upgrade signed by Ravelin ApS.",
                                  kModulePrefix + "Upgrade process spawned."}));
    const std::string record = InstallerRecord();
    unsigned pid = 0, group = 0;
    char argument[16] = {};
    // The script appends the fields that follow the command name in /proc/$$/stat to its
    // arguments: state, parent, group. With "silent" as the single argument the group is $4, so an
    // added argument would shift it and fail here. %15s leaves room for the closing zero in
    // argument.
    ASSERT_EQ(std::sscanf(record.c_str(), "%15s pid %u pgrp %u", argument, &pid, &group), 3) << record;
    EXPECT_EQ(std::string(argument), "silent");
    EXPECT_EQ(pid, group) << "the installer leads a process group of its own";
    EXPECT_TRUE(Documents("rvEvent").empty());
    // Nothing newer than the installed version: not asked for again.
    started_ = LogEntries().size();
    ServerProfileDocument &profile = *task_.state.serverProfile;
    // The profile now holds the very version offered, 1.2.3.5. The service still offers it, so the
    // answer comes from the comparison: equal is not newer.
    profile.SetRvlVersion(L"1.2.3.5");
    UpdateJobs::UpdateModule(task_.state);
    EXPECT_EQ(EntriesSinceStart(), std::vector<std::string>{kModulePrefix + "A new update was not available."});
}

TEST_F(UpdateJobsTest, ARefusedOrFailedModuleUpdateStartsNothingAndSaysWhy) {
    const std::string notVerified = "Authenticity of upgrade file could not be verified.";
    std::string tampered = ReadBytes(Key("installer.signer"));
    // Flips one bit. Offer computes the digest from the altered bytes, so the digest check passes
    // and the signature is what refuses the file.
    tampered[20] ^= 1; // inside the script, under the signature
    // A refusal at the signature, a failed start of the program and an error reported as "Software
    // upgrade failed" also make an event; the other refusals are logged only. The tail is compared
    // from the end, so a row may leave out earlier lines.
    struct Row {
        std::string name;
        std::function<void()> prepare;
        std::vector<std::string> tail; // the last entries, after the prefix
        bool event;                    // a software-update event with the last entry
        bool kept = false;             // the verified installer stays in the update folder
    };
    // prepare runs after SetUp, so what a row does not change is still a good offer: in the
    // download rows the query succeeds and names the installer, and the failure comes from the
    // file's own reply.
    const std::vector<Row> rows = {
        {"unsigned", [&] { Offer(ReadBytes(Key("installer.payload"))); }, {notVerified}, true},
        {"tampered", [&] { Offer(tampered); }, {notVerified}, true},
        {"signed by another", [&] { Offer(ReadBytes(Key("installer.stranger"))); }, {notVerified}, true},
        {"signed but no program",
         [&] { Offer(ReadBytes(Key("document.signer"))); },
         {"This is an authentic upgrade signed by Ravelin ApS.", "Failed to spawn upgrade process: 193"},
         true,
         true},
        {"digest mismatch",
         [&] { Offer(ReadBytes(Key("installer.signer")), "0123456789abcdef0123456789abcdef"); },
         {"Upgrading to version 1.2.3.5", "Downloading " + server_.Url("/downloads/ravelindominomodule.exe"),
          "The installer's MD5 digest " + quarto::coding::md5(ReadBytes(Key("installer.signer"))).hex_digest() +
              " differs from the offered digest \"0123456789abcdef0123456789abcdef\"."},
         false},
        {"installer not found",
         [&] {
             server_.SetReply("/downloads/ravelindominomodule.exe", {404, "gone"});
         },
         {"Downloading " + server_.Url("/downloads/ravelindominomodule.exe"),
          "The installer came with status 404 instead of 200."},
         false},
        {"installer larger than allowed",
         [&] {
             LoopbackHttpServer::Reply oversized;
             oversized.script = [](const auto &send) {
                 // Announces 600000000 bytes, more than the limit of 536870912, but sends 1000 of
                 // body, so the refusal can rest only on the announced length.
                 send("HTTP/1.1 200 OK\r\nContent-Length: 600000000\r\n\r\n" + std::string(1000, 'i'));
             };
             server_.SetReply("/downloads/ravelindominomodule.exe", oversized);
         },
         {"Downloading " + server_.Url("/downloads/ravelindominomodule.exe"),
          "The installer is larger than 536870912 bytes."},
         false},
        {"installer cut short",
         [&] {
             LoopbackHttpServer::Reply cut{200, std::string(5000, 'i')};
             cut.cutAt = 1000;
             server_.SetReply("/downloads/ravelindominomodule.exe", cut);
         },
         {"Downloading " + server_.Url("/downloads/ravelindominomodule.exe"),
          "Software upgrade failed: http.closed[the body ended after 1000 of 5000 announced bytes]"},
         true},
        {"update folder not private",
         [&] { std::ofstream(domino_test::DataDirectory() + "/Ravelin/update") << "a file"; },
         {"Downloading " + server_.Url("/downloads/ravelindominomodule.exe"),
          "The update folder " + domino_test::DataDirectory() + "/Ravelin/update is not a folder of this user."},
         false},
        {"service refuses the query",
         [&] {
             server_.SetReply("/service.axd", {503, "busy"});
         },
         {"The update service's answer came with status 503 instead of 200."},
         false},
        {"no host", [] { OSSetEnvironmentVariable("rvl_update_host", ""); }, {"No update host is configured."}, false},
        {"nothing offered",
         [&] {
             server_.SetReply("/service.axd", {200, server_.Url("/downloads") + "\r\nnote\r\n0\r\n"});
         },
         {"A new update was not available."},
         false},
        {"not wanted",
         [&] { Schedule({kToday}, {kEngine}); },
         {"According to the configuration, the Domino Module should not be updated: It is time to update, but the "
          "domino-module should not be updated."},
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        row.prepare();
        UpdateJobs::UpdateModule(task_.state);
        const std::vector<std::string> entries = EntriesSinceStart();
        ASSERT_GE(entries.size(), row.tail.size());
        for (std::size_t i = 0; i < row.tail.size(); ++i)
            EXPECT_EQ(entries[entries.size() - row.tail.size() + i], kModulePrefix + row.tail[i]);
        const std::vector<profile_test::StoredNote> events = Documents("rvEvent");
        ASSERT_EQ(events.size(), row.event ? 1u : 0u);
        if (row.event) {
            EXPECT_EQ(events[0].TextOf("event"), entries.back());
            EXPECT_EQ(events[0].TextOf("category_text"), "Software Updates");
        }
        // Refused downloads must not stay in the update folder. The one file that stays passed its
        // signature check and failed afterwards, when it was to be started.
        EXPECT_EQ(fs::exists(domino_test::DataDirectory() + "/Ravelin/update/ravelindominomodule.exe"), row.kept);
    }
    // An update service that cannot be reached: one line and one event with the connection's error.
    TearDown();
    // Here the log must hold this single entry, where the rows above compare just its end: without
    // an answer to the query no version or download is logged.
    SetUp();
    OSSetEnvironmentVariable("rvl_update_host",
                             ("127.0.0.1:" + std::to_string(test_support::UnusedLoopbackPort())).c_str());
    UpdateJobs::UpdateModule(task_.state);
    const std::vector<std::string> entries = EntriesSinceStart();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], kModulePrefix + "Software upgrade failed: http.closed[connect() failed: connection refused]");
    const std::vector<profile_test::StoredNote> events = Documents("rvEvent");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].TextOf("event"), entries[0]);
    EXPECT_FALSE(fs::exists(marker_)) << "no installer ran in any of these";
}

// The installed product version as the server profile holds it: read with missing parts as 0 and asked for, or,
// when a part is no number of 16 bits, refused with a line that names it (escaped), never "not available".
TEST_F(UpdateJobsTest, TheInstalledVersionIsAskedForOrRefusedWithItsLine) {
    const std::string notAvailable = "A new update was not available.";
    const auto unreadable = [](const std::string &shown) {
        return "The installed version \"" + shown + "\" cannot be read; the update service was not asked.";
    };
    const struct {
        std::wstring version;
        bool asked;
        std::string line;
    } rows[] = {
        {L"1.2", true, notAvailable},
        {L"1.2.0.0", true, notAvailable},
        {L"x", false, unreadable("x")},
        {L"70000.1.1.1", false, unreadable("70000.1.1.1")},
        {L"1.2\r\n01-01-2020 00:00:00", false, unreadable("1.2\\x0D\\x0A01-01-2020 00:00:00")},
    };
    // The 0 in the third line offers nothing, so a version that can be read leads to "not
    // available" and no download follows.
    server_.SetReply("/service.axd", {200, server_.Url("/downloads") + "\r\nnote\r\n0\r\n"});
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        started_ = LogEntries().size();
        // The server's record of requests keeps growing, so each row compares with the length
        // before its own call: one more when the service was asked, the same when the version was
        // refused.
        const std::size_t asked = server_.Targets().size();
        task_.state.serverProfile->SetRvlVersion(row.version);
        UpdateJobs::UpdateModule(task_.state);
        EXPECT_EQ(EntriesSinceStart(), std::vector<std::string>{kModulePrefix + row.line});
        EXPECT_EQ(server_.Targets().size(), asked + (row.asked ? 1 : 0));
    }
}

// An exchange setting that holds something other than a whole number in its range is named, escaped, in one line
// before the query, and its default is used; an unset or blank setting, and a usable one with blanks around it, give
// no line.
TEST_F(UpdateJobsTest, AnUnusableExchangeSettingIsNamedAndItsDefaultUsed) {
    const std::string notAvailable = "A new update was not available.";
    const auto named = [](const std::string &setting, const std::string &shown, const std::string &range,
                          const std::string &fallback) {
        return "The notes.ini setting " + setting + " \"" + shown + "\" is not a whole number from " + range +
               "; the default " + fallback + " is used instead.";
    };
    const std::string query = "rvl_update_query_deadline";
    const std::string download = "rvl_update_download_deadline";
    const std::string rate = "rvl_update_min_rate";
    // The limits are tried from both sides: 86401 is one above the deadline's range and 0 one
    // below the rate's. 4294967297 is 2^32 + 1 and would become 1, a value in range, if it were
    // cut to 32 bits. "0x10" and "10s" are refused whole rather than read up to the letter. The
    // escape character in "3\x1b[2J" must reach the log as the text \x1B.
    const struct {
        std::string setting;
        std::string value;
        std::string line; // empty: none
        std::uint32_t used;
    } rows[] = {
        {query, "10s", named(query, "10s", "1 to 86400", "120"), 120},
        {query, "soon", named(query, "soon", "1 to 86400", "120"), 120},
        {query, "99999999999999999999999", named(query, "99999999999999999999999", "1 to 86400", "120"), 120},
        {query, " 30 ", "", 30},
        {download, "-5", named(download, "-5", "1 to 86400", "3600"), 3600},
        {download, "86401", named(download, "86401", "1 to 86400", "3600"), 3600},
        {download, "0x10", named(download, "0x10", "1 to 86400", "3600"), 3600},
        {download, "3\x1b[2J", named(download, "3\\x1B[2J", "1 to 86400", "3600"), 3600},
        {download, "", "", 3600},
        {rate, "1 KB", named(rate, "1 KB", "1 to 1048576", "1024"), 1024},
        {rate, "0", named(rate, "0", "1 to 1048576", "1024"), 1024},
        {rate, "4294967297", named(rate, "4294967297", "1 to 1048576", "1024"), 1024},
        {rate, "   ", "", 1024},
        {rate, "2048", "", 2048},
    };
    server_.SetReply("/service.axd", {200, server_.Url("/downloads") + "\r\nnote\r\n0\r\n"});
    for (const auto &row : rows) {
        SCOPED_TRACE(row.setting + "=" + row.value);
        OSSetEnvironmentVariable(row.setting.c_str(), row.value.c_str());
        started_ = LogEntries().size();
        UpdateJobs::UpdateModule(task_.state);
        std::vector<std::string> expected = {kModulePrefix + notAvailable};
        if (!row.line.empty())
            expected.insert(expected.begin(), kModulePrefix + row.line);
        EXPECT_EQ(EntriesSinceStart(), expected);
        // Asks for the setting in force as well: a line in the log alone would not show that the
        // default is used. Deadlines are counted in seconds.
        const std::uint32_t used = row.setting == rate    ? UpdateSettings::MinimumRate()
                                   : row.setting == query ? UpdateSettings::QueryDeadline().count()
                                                          : UpdateSettings::DownloadDeadline().count();
        EXPECT_EQ(used, row.used);
        // Emptied before the next row, so a setting left unusable cannot add its line to a row
        // about another one.
        OSSetEnvironmentVariable(row.setting.c_str(), "");
    }
}

// The sanitizer build keeps freed memory in quarantine, so only the plain builds measure resident memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

// The peak of the process's resident memory since the last reset, and its size now, in bytes (Linux /proc).
class ResidentMemory {
public:
    // Starts a new peak from the present size; false where the system does not allow it.
    static bool ResetPeak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush); }
    static std::size_t Now() { return Field("VmRSS:"); }
    static std::size_t Peak() { return Field("VmHWM:"); }

private:
    // Reads the number behind a name in /proc/self/status, given in kB: "VmRSS: 2048 kB" yields
    // 2097152, as stoull passes the leading blanks and stops at the unit. A name that is not found
    // gives 0.
    static std::size_t Field(const std::string &name) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(name, 0) == 0)
                return std::stoull(line.substr(name.size())) * 1024;
        return 0;
    }
};

// Sends the bytes again and again until the client is gone.
std::function<void(const std::function<bool(const std::string &)> &)> Endless(std::string head, std::string again) {
    // The texts are copied into the returned function, which the server runs later. send answers
    // false once the client is gone; that ends the loop, and without it the script would not
    // return.
    return [head, again](const std::function<bool(const std::string &)> &send) {
        if (send(head)) {
            while (send(again)) {
            }
        }
    };
}

// Update services that trickle or send more than any answer should hold: each exchange ends at its deadline or its
// limit with the cause in the task's log, and the task's memory stays flat, also for an installer of 96 MB without a
// length that is written as it arrives (offered with a wrong digest, so that its digest, computed on the way, is
// the last step and the signature check's mapping of the file is not measured).
TEST_F(UpdateJobsTest, AHostileUpdateServiceIsRefusedWithinItsDeadlineOrLimit) {
    const std::string kWrongDigest(32, '0');
    constexpr std::size_t kMegabyte = 1024 * 1024;
    constexpr std::size_t kMemoryBound = 64 * kMegabyte;
    constexpr std::size_t kLargeInstaller = 96 * kMegabyte;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string failed = "Software upgrade failed: ";
    // One byte each 100 ms towards 1000 announced ones would take about 100 seconds. Data keeps
    // coming, so a limit on the wait between two bytes would not end it; the deadlines of 2 and 3
    // seconds have to cover the whole exchange.
    LoopbackHttpServer::Reply trickle;
    trickle.script = [ok](const std::function<bool(const std::string &)> &send) {
        if (send(ok + "Content-Length: 1000\r\n\r\n")) {
            while (send("x"))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    // The installer: a 96 MB body without a length, as a slow or careless server sends it.
    std::string block(kMegabyte, '\0');
    for (std::size_t at = 0; at < block.size(); ++at)
        block[at] = static_cast<char>((at * 2654435761u) >> 24);
    quarto::coding::md5 digest;
    // The expected digest comes from feeding the one block 96 times, so the test itself does not
    // hold the 96 MB it expects the task not to hold.
    for (std::size_t sent = 0; sent < kLargeInstaller; sent += block.size())
        digest.update(block);
    LoopbackHttpServer::Reply large;
    // Without a length the body ends when the connection does, so the size is not known in
    // advance. The loop sends 96 blocks of 1 MB and stops early if the client leaves.
    large.script = [ok, block, kLargeInstaller](const std::function<bool(const std::string &)> &send) {
        if (send(ok + "\r\n")) {
            for (std::size_t sent = 0; sent < kLargeInstaller && send(block); sent += block.size()) {
            }
        }
    };
    // A row fills either query or installer. For a row with an installer script the query gets a
    // normal answer; in the others the exchange ends at the query and no installer is asked for.
    const struct {
        const char *name;
        LoopbackHttpServer::Reply query;
        LoopbackHttpServer::Reply installer;
        std::string line;                  // the last line, after the prefix
        std::string downloadDeadline = ""; // rvl_update_download_deadline; empty: the default
    } rows[] = {
        {"trickling answer", trickle, {}, failed + "http.closed[no complete answer within the deadline of 2000 ms]"},
        {"huge status line",
         {.script = Endless("HTTP/1.1 200 ", std::string(65536, 'A'))},
         {},
         failed + "http.invalid_response[status line longer than 8192 bytes]"},
        {"huge header block",
         {.script = Endless(ok, "X-Padding: " + std::string(4000, 'p') + "\r\n")},
         {},
         failed + "http.invalid_response[header block larger than 65536 bytes]"},
        {"many header lines",
         {.script = Endless(ok, "X-Line: 1\r\n")},
         {},
         failed + "http.invalid_response[more than 100 header lines]"},
        {"answer without a length",
         {.script = Endless(ok + "\r\n", std::string(65536, 'a'))},
         {},
         "The update service's answer is larger than 1048576 bytes."},
        {"trickling installer",
         {},
         trickle,
         failed + "http.closed[no complete answer within the deadline of 3000 ms]",
         "3"},
        // Written in full, also on a loaded machine: the setting's default deadline.
        {"installer of 96 MB without a length",
         {},
         large,
         "The installer's MD5 digest " + digest.hex_digest() + " differs from the offered digest \"" + kWrongDigest +
             "\"."},
    };
    // Holds for the whole loop and appears as 2000 ms in the first row; the endless answers must
    // hit their size or count limit before it passes.
    OSSetEnvironmentVariable("rvl_update_query_deadline", "2");
    std::string answer = server_.Url("/downloads") + "\r\nnote\r\n1\r\nravelindominomodule.exe\r\n" + kOffered + "\r\n";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const bool download = row.installer.script != nullptr;
        server_.SetReply("/service.axd",
                         download ? LoopbackHttpServer::Reply{200, answer + kWrongDigest + "\r\n\r\n"} : row.query);
        if (download)
            server_.SetReply("/downloads/ravelindominomodule.exe", row.installer);
        // An empty text brings back the default of 3600 seconds, so the 3 seconds of the trickling
        // row do not reach the large installer that follows.
        OSSetEnvironmentVariable("rvl_update_download_deadline", row.downloadDeadline.c_str());
        started_ = LogEntries().size();
        // The order matters: the peak is reset, then the present size is read as the base, and the
        // peak is read straight after the job, before the log is read back into memory. Where the
        // reset is refused, an old peak would still count, so memory is not judged.
        const bool measured = ResidentMemory::ResetPeak();
        const std::size_t idle = ResidentMemory::Now();
        UpdateJobs::UpdateModule(task_.state);
        const std::size_t peak = ResidentMemory::Peak();
        const std::vector<std::string> entries = EntriesSinceStart();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back(), kModulePrefix + row.line);
        EXPECT_FALSE(fs::exists(marker_));
        if (measured && kMemoryMeasured) {
            // The bound of 64 MB is below the installer's 96 MB, so a job that gathered the body
            // in memory before writing it would exceed it.
            EXPECT_LT(peak, idle + kMemoryBound) << "peak " << peak / kMegabyte << " MB, idle " << idle / kMegabyte;
        }
    }
    // The fixture's TearDown does not empty these two, so they are emptied here; a query deadline
    // left at 2 seconds would hold for later tests.
    for (const char *name : {"rvl_update_query_deadline", "rvl_update_download_deadline"})
        OSSetEnvironmentVariable(name, "");
}

} // namespace
