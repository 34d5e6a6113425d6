// ScanningEngine as a whole engine: Initialize's answers, the version texts, the update from a staging file and from
// a loopback update service, and the shutdowns of the owner and of objects that only scan.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "domino/os.h"
#include "rvkit/rvkit.h"
#include "rvkit/standin.h"

#include "common/ScanningEngine.h"

#include "tests/support/CapturedOutput.h"
#include "tests/support/DominoTestData.h"
#include "tests/support/EngineFault.h"
#include "tests/support/FaultTable.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

using test_support::LoopbackHttpServer;

// Drives a ScanningEngine through start, version query, update and shutdown, and checks both its
// answers and how often it calls the engine underneath. That engine is one per process, whatever
// number of ScanningEngine objects exist, so each test begins by stopping it and writes a small
// core file of its own for Initialize to load. An update takes a staging file first and may then
// turn to a loopback HTTP service. Injected answers stand in for failures that files cannot
// produce.
std::string CoreText(const std::string &version, const std::string &build) {
    return "RVCORE-STANDIN 1\nversion " + version + "\nbuild " + build +
           "\ncompat 1\nsigned yes\nmaxdepth 64\nrule 40 word lottery\n";
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the engine opens the file. An existing file is replaced, not appended to.
void WriteText(const std::filesystem::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Only the error text is of interest here; a successful start gives "<no error>" and leaves the
// engine running.
std::wstring InitializeError(ScanningEngine &engine, const std::wstring &path) {
    try {
        engine.Initialize(path);
    } catch (ScanningEngine::EngineError error) {
        return error.Message();
    }
    return L"<no error>";
}

// Joins both texts into one comparable value: version 2.1 and build 17 give "2.1(17)".
std::wstring VersionOf(ScanningEngine &engine) {
    std::wstring version, build;
    engine.GetVersion(version, build);
    return version + L"(" + build + L")";
}

class ScanningEngineControlTest : public domino_test::DominoTest {
protected:
    void SetUp() override {
        // A test that ended early may have left the process-wide engine running, and the next
        // Initialize would then fail as already initialized.
        RVKIT_Engine_Shutdown();
        RVKIT_STANDIN_ClearInjections();
        // The running number gives each test its own folder (engine-0, engine-1 and so on), so no
        // staging or core file carries over from one test to the next.
        dir_ = std::filesystem::path(domino_test::RootDirectory()) / ("engine-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        core_ = dir_ / "rvcore.dll";
        staging_ = dir_ / "rvcore.update.dll";
        WriteText(core_, CoreText("2.1", "17"));
        // Comes last so that the shutdown above is not counted; the tests compare exact call
        // counts.
        RVKIT_STANDIN_ResetCallCounts();
    }
    void TearDown() override {
        // Injections go first, otherwise a leftover one could answer the shutdown below and the
        // engine would stay up.
        RVKIT_STANDIN_ClearInjections();
        RVKIT_Engine_Shutdown();
        // An empty value means that no update service is configured, so a host set by one test
        // does not reach the next.
        OSSetEnvironmentVariable("rvl_update_host", "");
        domino_test::DominoTest::TearDown();
    }

    static std::uint32_t Calls(const char *fn) { return RVKIT_STANDIN_CallCount(fn); }

    std::filesystem::path dir_;
    std::filesystem::path core_;
    std::filesystem::path staging_;
    static inline int counter_ = 0;
};

TEST_F(ScanningEngineControlTest, InitializeGivesEachAnswerItsMessage) {
    ScanningEngine engine(3000, 3600);
    // Each row's fault is built from its own answer, which works because members are initialised
    // in the order of declaration. An unknown answer is printed as a signed number here, so
    // 0xFFFFFFFF reads -1.
    const struct {
        std::uint32_t answer;
        std::wstring message;
        test_support::OtherFault other = test_support::EngineFault("RVKIT_Engine_Initialize", answer);
    } rows[] = {
        {5, L"Filepath to Scanning Engine Was Invalid"},
        {0x10000, L"The Scanning engine was not loaded. This may be caused by attempting to load an obsolete or "
                  L"corrupted scanning engine"},
        {0x10002, L"Scanning Engine already initialized"},
        {7, L"Unknown error from RVKIT_Engine_Initialize: 7"},
        {0xFFFFFFFF, L"Unknown error from RVKIT_Engine_Initialize: -1"},
    };
    // The path is valid in every row, so the message can come from nowhere but the injected
    // answer.
    test_support::RunFaultTable(rows, [&](const auto &row, const test_support::FaultSwitch &faults) {
        faults.Arm();
        EXPECT_EQ(InitializeError(engine, core_.wstring()), row.message);
    });
    // The engine's own answers: a missing core, a ready engine, a second start.
    EXPECT_EQ(InitializeError(engine, (dir_ / "missing.dll").wstring()), L"Filepath to Scanning Engine Was Invalid");
    // This start succeeds only because none of the refused ones above left the engine running.
    EXPECT_TRUE(engine.Initialize(core_.wstring()));
    EXPECT_EQ(InitializeError(engine, core_.wstring()), L"Scanning Engine already initialized");
    // The refused second start has not disturbed the engine that was already loaded.
    EXPECT_EQ(VersionOf(engine), L"2.1(17)");
}

TEST_F(ScanningEngineControlTest, VersionTextsTakeTheLengthsTheEngineReports) {
    WriteText(core_, CoreText("5.2.0", "123"));
    ScanningEngine engine(3000, 3600);
    ASSERT_TRUE(engine.Initialize(core_.wstring()));
    // One text starts longer than the engine's answer and the other empty, so the call has to
    // shrink the first and grow the second.
    std::wstring version = L"an old, longer version text", build;
    engine.GetVersion(version, build);
    EXPECT_EQ(version, L"5.2.0");
    EXPECT_EQ(build, L"123");
    // The first call finds the buffers too small and learns the lengths, the second fetches the
    // texts.
    EXPECT_EQ(Calls("RVKIT_Engine_GetVersion"), 2u);

    // A first answer other than "buffer too small" leaves the texts at the caller's sizes; the engine cannot fit
    // its texts into them and writes nothing.
    RVKIT_STANDIN_Inject("RVKIT_Engine_GetVersion", RVKIT_E_NOT_INITIALIZED, 0, 1);
    version = L"ab";
    build = L"c";
    engine.GetVersion(version, build);
    EXPECT_EQ(version, L"ab");
    EXPECT_EQ(build, L"c");
    // The engine is stopped behind the object's back, so the refusal now comes from the engine
    // itself, without an injection.
    RVKIT_Engine_Shutdown();
    version.clear();
    build.clear();
    engine.GetVersion(version, build);
    EXPECT_EQ(version + build, L"");
}

TEST_F(ScanningEngineControlTest, UpdateFromTheStagingFileOrTheUpdateService) {
    LoopbackHttpServer service;
    const std::string newer = CoreText("2.2", "18");
    // Nothing listens on this port. The string must outlive the table below, which keeps a pointer
    // into it.
    const std::string unreachable = "127.0.0.1:" + std::to_string(test_support::UnusedLoopbackPort());
    // The staging file is tried first, and its answer stands unless it is "unreachable", which a
    // missing file also gives. Then the service is tried, provided a host is set. So engineCalls
    // is 1 when the staging file settles the matter or no host is configured, and 2 when the
    // service was tried as well. A staging file that was installed is removed; one that was not
    // stays.
    const struct {
        const char *name;
        const char *staging = nullptr; // null: no staging file
        bool stagingReadOnly = false;
        test_support::OtherFault other = {}; // the staging-file call's injected answer, when set
        const char *host;                    // rvl_update_host; "service" for the loopback server
        const char *served = nullptr;        // the service's core file; null: 404
        std::uint32_t answer = 0;
        const wchar_t *version;
        bool stagingLeft = false;
        std::size_t serviceAsked = 0;
        std::uint32_t engineCalls;
    } rows[] = {
        {.name = "staging file taken", .staging = "newer", .host = "service", .version = L"2.2(18)", .engineCalls = 1},
        {.name = "read-only staging file taken",
         .staging = "newer",
         .stagingReadOnly = true,
         .host = "service",
         .version = L"2.2(18)",
         .engineCalls = 1},
        {.name = "staging not newer: service not asked",
         .staging = "same",
         .host = "service",
         .served = "newer",
         .answer = RVKIT_E_UPDATE_NOT_NEWER,
         .version = L"2.1(17)",
         .stagingLeft = true,
         .engineCalls = 1},
        {.name = "no staging file: service installs",
         .host = "service",
         .served = "newer",
         .version = L"2.2(18)",
         .serviceAsked = 1,
         .engineCalls = 2},
        {.name = "staging unreachable: service installs, staging kept",
         .staging = "newer",
         .other = test_support::EngineFault("RVKIT_Engine_Update", RVKIT_E_UPDATE_UNREACHABLE),
         .host = "service",
         .served = "newer",
         .version = L"2.2(18)",
         .stagingLeft = true,
         .serviceAsked = 1,
         .engineCalls = 2},
        {.name = "service has nothing",
         .host = "service",
         .answer = RVKIT_E_UPDATE_NOT_NEWER,
         .version = L"2.1(17)",
         .serviceAsked = 1,
         .engineCalls = 2},
        {.name = "service unreachable",
         .host = unreachable.c_str(),
         .answer = RVKIT_E_UPDATE_UNREACHABLE,
         .version = L"2.1(17)",
         .engineCalls = 2},
        {.name = "no service configured",
         .host = "",
         .served = "newer",
         .answer = RVKIT_E_UPDATE_UNREACHABLE,
         .version = L"2.1(17)",
         .engineCalls = 1},
    };
    test_support::RunFaultTable(rows, [&](const auto &row, const test_support::FaultSwitch &faults) {
        SCOPED_TRACE(row.name);
        WriteText(core_, CoreText("2.1", "17"));
        // Clears what an earlier row left behind; remove does not mind when there is no file.
        std::filesystem::remove(staging_);
        if (row.staging != nullptr) {
            WriteText(staging_, std::string(row.staging) == "newer" ? newer : CoreText("2.1", "17"));
            // The permission is narrowed after the write, since a file that is already read-only
            // could not be filled.
            if (row.stagingReadOnly)
                std::filesystem::permissions(staging_, std::filesystem::perms::owner_read);
        }
        if (row.served != nullptr)
            service.SetReply("/rvcore.ashx", {200, newer});
        else
            service.SetReply("/rvcore.ashx", {404, "none"});
        const std::string host = std::string(row.host) == "service" ? service.HostAndPort() : row.host;
        OSSetEnvironmentVariable("rvl_update_host", host.c_str());
        // The service keeps its request list across rows, so a row is judged by what was added
        // after this point.
        const std::size_t askedBefore = service.Targets().size();

        ScanningEngine engine(3000, 3600);
        ASSERT_TRUE(engine.Initialize(core_.wstring()));
        // The counts of the previous row go here, and the fault is armed only after Initialize, so
        // both concern the Update call alone.
        RVKIT_STANDIN_ResetCallCounts();
        faults.Arm();
        EXPECT_EQ(engine.Update(staging_.wstring()), row.answer);
        EXPECT_EQ(VersionOf(engine), row.version);
        EXPECT_EQ(std::filesystem::exists(staging_), row.stagingLeft);
        EXPECT_EQ(service.Targets().size() - askedBefore, row.serviceAsked);
        EXPECT_EQ(Calls("RVKIT_Engine_Update"), row.engineCalls);
        for (std::size_t at = askedBefore; at < service.Targets().size(); ++at)
            EXPECT_EQ(service.Targets()[at], "/rvcore.ashx");

        // A repeated call finds the same version everywhere and reports nothing new.
        if (row.answer == 0) {
            // Rows settled by the staging file had the service answer 404. Now it offers 2.2, the
            // version just installed, so the repeated call is refused for its version and not for
            // want of a file.
            service.SetReply("/rvcore.ashx", {200, newer});
            EXPECT_EQ(engine.Update(staging_.wstring()), RVKIT_E_UPDATE_NOT_NEWER);
        }
        // The next row calls Initialize again, which fails while this engine is still up.
        engine.Shutdown();
    });
}

TEST_F(ScanningEngineControlTest, UpdateOnAnEngineThatIsNotStartedGivesTheEngineAnswer) {
    ScanningEngine engine(3000, 3600);
    WriteText(staging_, CoreText("2.2", "18"));
    // "Not initialized" is handed to the caller unchanged, and the staging file is kept for a
    // later update.
    EXPECT_EQ(engine.Update(staging_.wstring()), RVKIT_E_NOT_INITIALIZED);
    EXPECT_TRUE(std::filesystem::exists(staging_));
}

TEST_F(ScanningEngineControlTest, OnlyTheOwnerShutsTheEngineDownAgain) {
    {
        ScanningEngine owner(3000, 3600);
        ASSERT_TRUE(owner.Initialize(core_.wstring()));
        {
            ScanningEngine scanner(3000, 3600); // uses the engine, never started it
        }
        // The scanner object has just ended, and its destructor left the engine alone because it
        // never started it.
        EXPECT_EQ(Calls("RVKIT_Engine_Shutdown"), 0u);
        EXPECT_EQ(VersionOf(owner), L"2.1(17)");
        EXPECT_TRUE(owner.Shutdown());
    }
    EXPECT_EQ(Calls("RVKIT_Engine_Shutdown"), 2u); // the task's Shutdown and the destructor's

    // Ownership passes to the object that starts the engine next; the former owner's end stops nothing.
    auto first = std::make_unique<ScanningEngine>(3000, 3600);
    ASSERT_TRUE(first->Initialize(core_.wstring()));
    EXPECT_TRUE(first->Shutdown());
    ScanningEngine second(3000, 3600);
    ASSERT_TRUE(second.Initialize(core_.wstring()));
    // Drops the count of first's own Shutdown, so the zero below speaks for its destructor alone.
    RVKIT_STANDIN_ResetCallCounts();
    first.reset();
    EXPECT_EQ(Calls("RVKIT_Engine_Shutdown"), 0u);
    EXPECT_EQ(VersionOf(second), L"2.1(17)");
}

TEST_F(ScanningEngineControlTest, RefusedShutdownIsPrintedOnceTheDestructorsIsSilent) {
    std::string printed;
    // Declared outside the block so that it outlives the engine object and can catch what the
    // destructor prints.
    std::optional<test_support::CapturedOutput> destructorOutput;
    {
        ScanningEngine engine(3000, 3600);
        ASSERT_TRUE(engine.Initialize(core_.wstring()));
        // The arguments after the name are the answer, the number of calls to let pass first and
        // the number of calls to answer. Two are covered: the explicit Shutdown and the
        // destructor's.
        RVKIT_STANDIN_Inject("RVKIT_Engine_Shutdown", 1, 0, 2);
        test_support::CapturedOutput shutdownOutput(STDOUT_FILENO);
        EXPECT_FALSE(engine.Shutdown());
        printed = shutdownOutput.Take();
        // The capture starts as the last step in the block, right before the engine object is
        // destroyed.
        destructorOutput.emplace(STDOUT_FILENO);
    }
    EXPECT_EQ(destructorOutput->Take(), "");
    EXPECT_EQ(printed, "RVKIT_Engine_Shutdown returned 1\n");
    // The destructor did try again although the first shutdown was refused; it just printed
    // nothing.
    EXPECT_EQ(Calls("RVKIT_Engine_Shutdown"), 2u);
}

} // namespace
