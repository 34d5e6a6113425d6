// Engine stand-in: rating, languages, trace, statistics, credentials, sessions and the engine's life cycle.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <thread>
#include <vector>

#include "standin_fixture.h"

using namespace rvtest;

namespace {

// Drives the engine through its C calls and compares each answer code and output value with a
// written expectation. Rating tests take one path: start the engine on a core file, create a
// session from the message bytes, set credentials, ask for the probability, destroy the session.
// Several tests run that path over a table of rows, where SCOPED_TRACE names the row that failed.
// The engine is one shared state for the whole process, so the tests rely on the fixture to shut
// it down in between. The text here must equal the 100-weight phrase in CoreText byte for byte.
const std::string kGtube = "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X";

// A message whose multipart bodies nest `levels` deep.
std::string Nested(int levels) {
    std::string head = "Subject: nested\r\n";
    std::string tail;
    for (int i = 0; i < levels; ++i) {
        head += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
                std::to_string(i) + "\r\n";
        // Each closing line goes in front of the earlier ones, so the innermost part closes first:
        // two levels end with --b1-- and then --b0--.
        tail = "\r\n--b" + std::to_string(i) + "--\r\n" + tail;
    }
    return head + "Content-Type: text/plain\r\n\r\nhello\r\n" + tail;
}

// One stop word among 200 words: 100 * 1 / 200 rounds to 0, and a language with a hit rates at least 1.
std::string RareHit() {
    std::string text = "the";
    for (int i = 0; i < 199; ++i)
        text += " word";
    return text;
}

} // namespace

TEST_F(EngineTest, RatesMessagesByTheirRules) {
    InitializeOrFail();
    struct Row {
        const char *name;
        std::string message;
        // Anything but 0 means the message is refused at creation; the row's last two fields are
        // then not looked at.
        uint32_t createAnswer;
        uint32_t answer;
        int32_t probability;
    };
    // The expected numbers follow from the weights in CoreText. "act now, lottery winner, meeting"
    // gives 30 + 40 + 15 - 20 = 65 and so the 60 to 79 band. GTUBE with "lottery winner" sums to
    // 155 and is cut to 100, and "meeting" alone sums to -20 and is raised to 0. The nesting rows
    // sit on both sides of the file's "maxdepth 64".
    const Row rows[] = {
        {"clean", "Subject: lunch\r\n\r\nSee you at noon.\r\n", 0, 0, 0},
        {"negative weight clamps at 0", "Subject: meeting\r\n\r\nthe meeting\r\n", 0, 0, 0},
        {"GTUBE alone", "Subject: test\r\n\r\n" + kGtube + "\r\n", 0, RVKIT_PROBABILITY_80_100, 100},
        {"GTUBE and more clamps at 100", kGtube + " lottery winner", 0, RVKIT_PROBABILITY_80_100, 100},
        {"word rule ignores case", "You won the LOTTERY.", 0, RVKIT_PROBABILITY_40_59, 40},
        {"word rule needs a whole word", "lotterywinner", 0, 0, 0},
        {"a rule counts once", "winner winner winner", 0, RVKIT_PROBABILITY_1_19, 15},
        {"phrase is exact bytes", "Act Now!", 0, 0, 0},
        {"weights add up", "act now, lottery winner, meeting", 0, RVKIT_PROBABILITY_60_79, 65},
        {"phrase and word", "act now", 0, RVKIT_PROBABILITY_20_39, 30},
        {"nesting at the limit", Nested(64), 0, 0, 0},
        {"nesting past the limit", Nested(65), RVKIT_E_TOO_DEEP, 0, 0},
        {"empty message", "", RVKIT_E_INVALID_ARGUMENT, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RVKIT_SESSION session = 0;
        ASSERT_EQ(Create(row.message, session), row.createAnswer);
        if (row.createAnswer != 0)
            continue;
        ASSERT_EQ(Credentials(session, 4711, u"secret"), 0u);
        // Starts outside the range of 0 to 100, so a row that expects 0 passes only if the engine
        // has written the value.
        int32_t p = -1;
        EXPECT_EQ(RVKIT_Spam_GetProbability(session, 3000, &p), row.answer);
        EXPECT_EQ(p, row.probability);
        EXPECT_EQ(RVKIT_Session_Destroy(session), 0u);
    }
    // Covers the refused messages too: a failed creation must leave no session open.
    EXPECT_EQ(RVKIT_STANDIN_OpenSessions(), 0u);
}

TEST_F(EngineTest, ShippedCoreFileRatesGtubeAt100) {
    // The build puts the core file beside the library, in the program directory.
    Dl_info info{};
    // dladdr finds the library that holds the given address. Unlike the engine's calls it returns
    // 0 on failure, hence ASSERT_NE.
    ASSERT_NE(::dladdr(reinterpret_cast<void *>(&RVKIT_Engine_Initialize), &info), 0);
    ASSERT_EQ(Initialize(std::filesystem::path(info.dli_fname).parent_path() / "rvcore.dll"), 0u);
    RVKIT_SESSION session = 0;
    ASSERT_EQ(Create("Subject: x\r\n\r\n" + kGtube + "\r\n", session), 0u);
    // This account comes from the shipped core file's rules, not from CoreText, which lists only
    // account 4711.
    ASSERT_EQ(Credentials(session, 1, u"pw"), 0u);
    int32_t p = 0;
    EXPECT_EQ(RVKIT_Spam_GetProbability(session, 3000, &p), RVKIT_PROBABILITY_80_100);
    EXPECT_EQ(p, 100);
    RVKIT_Session_Destroy(session);
}

TEST_F(EngineTest, NamesLanguagesByStopWords) {
    InitializeOrFail();
    struct Row {
        const char *name;
        std::string message;
        std::vector<std::pair<int32_t, uint32_t>> expected;
    };
    // Relevance is the share of words that are stop words of the language, in percent. "der Hund
    // und the cat" has five words: two German hits give 40 and one English hit gives 20. The
    // highest comes first, and equal values go by ascending id, so 1031 precedes 2057. No
    // credentials are set, as this call does not ask for them.
    const Row rows[] = {
        {"one language", "the cat and the dog", {{2057, 60}}},
        {"two, by relevance", "der Hund und the cat", {{1031, 40}, {2057, 20}}},
        {"a tie goes by id", "THE der", {{1031, 50}, {2057, 50}}},
        {"parts of words do not count", "thesis derby", {}},
        {"non-ASCII words match inside text", "\xE7\x8C\xAB\xE3\x81\xAF\xE9\xAD\x9A", {{1041, 100}}},
        {"a rare hit still counts 1", RareHit(), {{2057, 1}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RVKIT_SESSION session = 0;
        ASSERT_EQ(Create(row.message, session), 0u);
        std::vector<std::pair<int32_t, uint32_t>> got;
        int32_t language = 0;
        uint32_t relevance = 0;
        uint32_t index = 0;
        while (RVKIT_Language_GetLanguageRelevance(session, index, &language, &relevance) == 0) {
            got.emplace_back(language, relevance);
            ++index;
        }
        // The loop stops at any nonzero answer, so this check makes sure it was the end of the
        // list, answer 1, and not an error.
        EXPECT_EQ(RVKIT_Language_GetLanguageRelevance(session, index, &language, &relevance), 1u);
        EXPECT_EQ(got, row.expected);
        RVKIT_Session_Destroy(session);
    }
}

TEST_F(EngineTest, TraceListsSessionRulesProbabilityAndLanguages) {
    InitializeOrFail();
    std::u16string group = u"community.example";
    ASSERT_EQ(RVKIT_Spam_SetCommunityServerGroup(group.data(), static_cast<uint32_t>(group.size()), 3600), 0u);
    const std::string message = "the lottery winner";
    RVKIT_SESSION session = 0;
    ASSERT_EQ(Create(message, session), 0u);
    ASSERT_EQ(Credentials(session, 4711, u"secret"), 0u);
    int32_t p = 0;
    ASSERT_EQ(RVKIT_Spam_GetProbability(session, 3000, &p), RVKIT_PROBABILITY_40_59);

    std::vector<std::pair<uint32_t, std::u16string>> entries;
    uint32_t answer = 0;
    // The last entry is delivered together with the "no more entries" answer, so the loop stores
    // the text before it tests the answer. The bound of 20 ends the loop should that answer never
    // come.
    for (uint32_t index = 0; answer != RVKIT_E_NO_MORE_ENTRIES && index < 20; ++index) {
        uint32_t depth = 99, size = 0;
        // A null buffer with size 0 asks for the length needed, which comes back in size. The call
        // below then shows that one unit less is still refused.
        ASSERT_EQ(RVKIT_Session_GetLastTrace(session, index, &depth, nullptr, &size), RVKIT_E_BUFFER_TOO_SMALL);
        std::u16string text(size, u'\0');
        uint32_t small = size - 1;
        EXPECT_EQ(RVKIT_Session_GetLastTrace(session, index, &depth, text.data(), &small), RVKIT_E_BUFFER_TOO_SMALL);
        answer = RVKIT_Session_GetLastTrace(session, index, &depth, text.data(), &size);
        entries.emplace_back(depth, text);
    }
    EXPECT_EQ(answer, RVKIT_E_NO_MORE_ENTRIES);
    const std::vector<std::pair<uint32_t, std::u16string>> expected = {
        {0, u"session " + U16(std::to_string(session)) + u", 18 bytes, group community.example"},
        {1, u"rule 'lottery' weight 40"},
        {1, u"rule 'winner' weight 15"},
        {0, u"probability 55"},
        {1, u"language 2057 relevance 33"},
    };
    EXPECT_EQ(entries, expected);
    // Index 5 is one past the five entries. The answer is the same as for the last entry, so the
    // size of 0 is what tells the two apart; it starts at 5 to show that it gets written.
    uint32_t depth = 7, size = 5;
    EXPECT_EQ(RVKIT_Session_GetLastTrace(session, 5, &depth, nullptr, &size), RVKIT_E_NO_MORE_ENTRIES);
    EXPECT_EQ(size, 0u);
    RVKIT_Session_Destroy(session);
}

TEST_F(EngineTest, StatisticsCountSessionsProbabilitiesAndMatches) {
    InitializeOrFail();
    // The order matters: the first two counters run on across sessions and reach 2 with "hello",
    // while the fourth and fifth describe the given session, 2 matched rules and 19 bytes for the
    // first message, 0 and 5 for the second.
    for (const std::string &message : {std::string("lottery and act now"), std::string("hello")}) {
        RVKIT_SESSION session = 0;
        ASSERT_EQ(Create(message, session), 0u);
        ASSERT_EQ(Credentials(session, 4711, u"secret"), 0u);
        int32_t p = 0;
        RVKIT_Spam_GetProbability(session, 3000, &p);
        // No counter is expected to be 9, so one the engine leaves unwritten shows up.
        uint32_t v[7] = {9, 9, 9, 9, 9, 9, 9};
        ASSERT_EQ(RVKIT_Spam_GetCommunityStatistics(session, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]), 0u);
        if (message == "hello") {
            const uint32_t expected[7] = {2, 2, 1, 0, 5, 0, 0};
            EXPECT_TRUE(std::equal(v, v + 7, expected)) << v[0] << v[1] << v[2] << v[3] << v[4] << v[5] << v[6];
        } else {
            const uint32_t expected[7] = {1, 1, 1, 2, 19, 1, 0};
            EXPECT_TRUE(std::equal(v, v + 7, expected)) << v[0] << v[1] << v[2] << v[3] << v[4] << v[5] << v[6];
        }
        RVKIT_Session_Destroy(session);
    }
}

TEST_F(EngineTest, CredentialsDecideWhetherAProbabilityIsGiven) {
    InitializeOrFail();
    struct Row {
        const char *name;
        bool set;
        int32_t account;
        std::u16string password;
        uint32_t answer;
    };
    const Row rows[] = {
        {"listed account", true, 4711, u"secret", RVKIT_PROBABILITY_40_59},
        {"no credentials", false, 0, u"", RVKIT_E_CREDENTIALS_REJECTED},
        {"account 0", true, 0, u"secret", RVKIT_E_CREDENTIALS_REJECTED},
        {"empty password", true, 4711, u"", RVKIT_E_CREDENTIALS_REJECTED},
        {"wrong password", true, 4711, u"Secret", RVKIT_E_CREDENTIALS_REJECTED},
        {"unlisted account", true, 4712, u"secret", RVKIT_E_CREDENTIALS_REJECTED},
        {"rejected account", true, 9999, u"secret", RVKIT_E_CREDENTIALS_REJECTED},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RVKIT_SESSION session = 0;
        ASSERT_EQ(Create("lottery", session), 0u);
        if (row.set) {
            // Setting answers 0 even for account 0, an empty or a wrong password; the rejection
            // shows only when the probability is asked for.
            ASSERT_EQ(Credentials(session, row.account, row.password), 0u);
        }
        int32_t p = -1;
        EXPECT_EQ(RVKIT_Spam_GetProbability(session, 3000, &p), row.answer);
        RVKIT_Session_Destroy(session);
    }
}

TEST_F(EngineTest, SessionAndEngineErrors) {
    int32_t p = 0;
    RVKIT_SESSION session = 0;
    EXPECT_EQ(Create("x", session), RVKIT_E_NOT_INITIALIZED);
    std::u16string group = u"g";
    EXPECT_EQ(RVKIT_Spam_SetCommunityServerGroup(group.data(), 1, 3600), RVKIT_E_NOT_INITIALIZED);

    EXPECT_EQ(Initialize(dir_ / "missing.dll"), RVKIT_E_INVALID_ARGUMENT);
    EXPECT_EQ(RVKIT_Engine_Initialize(nullptr, 0), RVKIT_E_INVALID_ARGUMENT);
    WriteText(dir_ / "foreign.dll", "MZ this is no core file\n");
    // A file that exists but is no core file gets a different answer from a missing one. The
    // engine stays uninitialised, so the proper start below still works.
    EXPECT_EQ(Initialize(dir_ / "foreign.dll"), RVKIT_E_NOT_INITIALIZED);
    InitializeOrFail();
    EXPECT_EQ(Initialize(core_), RVKIT_E_ALREADY_INITIALIZED);
    EXPECT_EQ(RVKIT_Spam_SetCommunityServerGroup(group.data(), 0, 3600), RVKIT_E_INVALID_ARGUMENT);
    EXPECT_EQ(RVKIT_Spam_SetCommunityServerGroup(nullptr, 1, 3600), RVKIT_E_INVALID_ARGUMENT);

    ASSERT_EQ(Create("hello", session), 0u);
    // A null password is refused at once, whereas an empty one with a valid pointer is accepted
    // here and rejected later.
    EXPECT_EQ(RVKIT_Spam_SetCommunityCredentials(session, 5, 4711, nullptr, 0), RVKIT_E_INVALID_ARGUMENT);
    ASSERT_EQ(RVKIT_Session_Destroy(session), 0u);
    // A released session is unknown to every call, and its id is never handed out again.
    EXPECT_EQ(Credentials(session, 4711, u"secret"), RVKIT_E_UNKNOWN_SESSION);
    EXPECT_EQ(RVKIT_Spam_GetProbability(session, 3000, &p), RVKIT_E_UNKNOWN_SESSION);
    EXPECT_EQ(RVKIT_Session_Destroy(session), RVKIT_E_UNKNOWN_SESSION);
    RVKIT_SESSION next = 0;
    ASSERT_EQ(Create("hello", next), 0u);
    EXPECT_GT(next, session);

    // After a shut-down, sessions still open answer "not initialised"; a second shut-down is harmless.
    EXPECT_EQ(RVKIT_Engine_Shutdown(), 0u);
    EXPECT_EQ(RVKIT_Engine_Shutdown(), 0u);
    EXPECT_EQ(RVKIT_Spam_GetProbability(next, 3000, &p), RVKIT_E_NOT_INITIALIZED);
    // Releasing a session still works after the shut-down, although asking it for a probability
    // does not.
    EXPECT_EQ(RVKIT_Session_Destroy(next), 0u);
}

TEST_F(EngineTest, ASecondThreadOnABusySessionIsRefused) {
    InitializeOrFail();
    RVKIT_SESSION session = 0;
    ASSERT_EQ(Create("lottery", session), 0u);
    ASSERT_EQ(Credentials(session, 4711, u"secret"), 0u);
    RVKIT_STANDIN_SetDelay("RVKIT_Spam_GetProbability", 300);
    // The worker holds the session for 300 ms; should a probe of ours catch it first, it simply asks again.
    std::atomic<uint32_t> first{0xFFFFFFFF};
    // The lambda refers to session and first on this stack frame, so the thread must be joined
    // before the test returns.
    std::thread worker([&] {
        int32_t p = 0;
        uint32_t answer;
        do
            answer = RVKIT_Spam_GetProbability(session, 3000, &p);
        while (answer == RVKIT_E_SESSION_BUSY);
        first = answer;
    });
    uint32_t seen = 0;
    // Ends as soon as a probe is refused or the worker has its answer, so a missing refusal fails
    // the check below instead of hanging. With a pause of 20 ms, up to about 15 probes fit into
    // the 300 ms.
    while (first.load() == 0xFFFFFFFF && seen != RVKIT_E_SESSION_BUSY) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int32_t language = 0;
        uint32_t relevance = 0;
        seen = RVKIT_Language_GetLanguageRelevance(session, 0, &language, &relevance);
    }
    worker.join();
    EXPECT_EQ(seen, RVKIT_E_SESSION_BUSY);
    EXPECT_EQ(first.load(), RVKIT_PROBABILITY_40_59);
    // Free again once the first call has returned.
    EXPECT_EQ(Credentials(session, 4711, u"secret"), 0u);
    EXPECT_EQ(RVKIT_Session_Destroy(session), 0u);
}

TEST_F(EngineTest, VersionNeedsLargeEnoughBuffers) {
    char16_t ver[8], build[8];
    uint32_t verLen = 8, buildLen = 8;
    EXPECT_EQ(RVKIT_Engine_GetVersion(ver, &verLen, build, &buildLen), RVKIT_E_NOT_INITIALIZED);
    InitializeOrFail();
    verLen = 2;
    EXPECT_EQ(RVKIT_Engine_GetVersion(ver, &verLen, build, &buildLen), RVKIT_E_BUFFER_TOO_SMALL);
    // The refusal reports the lengths needed, 3 for "2.1" and 2 for "17". Exactly these suffice in
    // the next call, so no terminating zero is counted.
    EXPECT_EQ(verLen, 3u);
    EXPECT_EQ(buildLen, 2u);
    verLen = 3;
    buildLen = 2;
    ASSERT_EQ(RVKIT_Engine_GetVersion(ver, &verLen, build, &buildLen), 0u);
    EXPECT_EQ(std::u16string(ver, verLen), u"2.1");
    EXPECT_EQ(std::u16string(build, buildLen), u"17");
}

TEST_F(EngineTest, InjectionAnswersWithoutActingAndCallsAreCounted) {
    InitializeOrFail();
    RVKIT_STANDIN_ResetCallCounts();
    // With 1 and 1 the first call goes through, the second gets the injected answer and the third
    // goes through again.
    RVKIT_STANDIN_Inject("RVKIT_Session_CreateFromMemory", RVKIT_E_NO_MEMORY, 1, 1);
    RVKIT_SESSION a = 0, b = 0, c = 0;
    EXPECT_EQ(Create("x", a), 0u);
    EXPECT_EQ(Create("x", b), RVKIT_E_NO_MEMORY);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(Create("x", c), 0u);
    // The injected call counts as a call but opens nothing: three calls, two open sessions.
    EXPECT_EQ(RVKIT_STANDIN_CallCount("RVKIT_Session_CreateFromMemory"), 3u);
    EXPECT_EQ(RVKIT_STANDIN_OpenSessions(), 2u);
    RVKIT_Session_Destroy(a);
    RVKIT_Session_Destroy(c);
}
