// ScanningEngine on eight threads at once: one object, one session per scan, results and statistics intact.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ScanningEngineFixture.h"

using namespace setest;

// Runs scans from several threads through one ScanningEngine object and checks that no scan sees
// another's probability, language or trace. The credentials and the server group are set once
// before the threads start; after that the threads share the object and keep their outputs in
// locals. Mismatches are counted in atomics and judged after the join, together with the session
// and call totals.
class ScanningEngineConcurrency : public ScanningEngineTest {};

TEST_F(ScanningEngineConcurrency, EightThreadsShareOneEngineObject) {
    ScanningEngine engine(3000, 3600);
    ASSERT_TRUE(engine.SetCommunityServerGroup(L"community"));
    StartUp(engine);

    struct Case {
        std::string message;
        std::int32_t probability;
        std::int32_t language;
    };
    // The rules of the fixture's core add up: lottery 40 and winner 15 give 55. Each message has
    // its own probability and language, so a result that strays into another scan shows up as a
    // mismatch.
    const std::vector<Case> cases = {
        {"the lottery winner", 55, 2057},
        {"der und lottery", 40, 1031},
        {"hello", 0, 0},
        {"XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X le", 100, 1036},
    };
    constexpr int kThreads = 8;
    constexpr int kScans = 150;
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kScans; ++i) {
                // The thread number shifts the starting case, so at the same step neighbouring
                // threads scan different messages: at i = 0, thread 1 takes case 1 and thread 5
                // takes case 1 again (5 % 4).
                const Case &c = cases[static_cast<size_t>(t + i) % cases.size()];
                std::int32_t probability = -1, language = -1;
                std::wstring trace;
                Outcome outcome =
                    Scan(engine, c.message, probability, language, {2057, 1031, 1036}, true, true, &trace);
                if (outcome.kind != "ok")
                    ++failed;
                else if (probability != c.probability || outcome.returned != c.probability || language != c.language ||
                         trace.find(L"\nprobability " + std::to_wstring(c.probability)) == std::wstring::npos)
                    ++wrong;
                (void)engine.CommunityStatistics();
            }
        });
    }
    // The counters and the engine's totals are final once every thread has been joined; before
    // that the exact comparisons below would race with running scans.
    for (std::thread &thread : threads)
        thread.join();

    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(RVKIT_STANDIN_OpenSessions(), 0u);
    const std::uint32_t scans = kThreads * kScans;
    // 8 threads times 150 scans make 1200 sessions, each created once and destroyed once.
    EXPECT_EQ(Calls("RVKIT_Session_CreateFromMemory"), scans);
    EXPECT_EQ(Calls("RVKIT_Session_Destroy"), scans);
    // The words come whole from one scan: its session and probability counts, never a mixture beyond the total.
    ScanningEngine::Statistics words = engine.CommunityStatistics();
    EXPECT_GE(words[0], words[1]);
    EXPECT_LE(words[0], scans);
    EXPECT_GT(words[0], 0u);
    EXPECT_EQ(words[6], 0u);
}
