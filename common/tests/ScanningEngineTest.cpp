// ScanningEngine: the scan and its failures, credentials, server group, language decision and trace, against the
// engine stand-in steered by its test controls.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScanningEngineFixture.h"
#include "tests/support/EngineFault.h"
#include "tests/support/FaultTable.h"

using namespace setest;

namespace {

// Pins what one scan does, from creating the session through credentials, probability, statistics,
// language and trace to releasing the session. The fixture has already started the engine, so the
// objects here scan without calling Initialize. Injected answers steer single engine calls, and
// the tests then compare the error class, the exact message, the call counts and whichever of the
// caller's variables must stay untouched. Messages are compared whole, so their spelling here has
// to match the engine class letter for letter. A failure while setting credentials reaches the
// caller of a scan as an EngineError with this prefix.
const std::wstring kCredentialsPrefix = L"Could not set community credentials: ";
// Goes with InvalidCredentials, which a scan throws without the prefix above.
const std::wstring kRejected =
    L"The credentials provided were rejected by the anti spam community servers. Or no credentials were provided.";

// The fault is derived from fn and answer, so it has to be declared after them; a row then states
// the two values just once.
struct FailureRow {
    const char *fn; // the engine call whose answer is injected
    std::uint32_t answer;
    const char *kind;
    std::wstring message;
    test_support::OtherFault other = test_support::EngineFault(fn, answer);
};

// Every answer a scan's engine steps name, and some they do not, with the error each one leads to.
const std::vector<FailureRow> &FailureRows() {
    // Built on first use and kept, so the returned reference stays valid for both tests that walk
    // the table. The text depends on the call as well as the answer: 0x20001 is a bad handle for
    // the credentials and probability calls but unknown to the create call. Unknown answers are
    // printed as unsigned decimals, so 0x20001 reads 131073 and 0xFFFFFFFF reads 4294967295.
    static const std::vector<FailureRow> rows = {
        {"RVKIT_Session_CreateFromMemory", 2, "EngineError",
         L"RVKIT_Session_CreateFromMemory: There is not enough memory available to succesfully complete the "
         L"request."},
        {"RVKIT_Session_CreateFromMemory", 5, "EngineError", L"RVKIT_Session_CreateFromMemory: Messagdata invalid."},
        {"RVKIT_Session_CreateFromMemory", 0x10000, "EngineError",
         L"RVKIT_Session_CreateFromMemory: The scanning Engine has not been succesfully initialized using "
         L"RVKIT_Engine Initialize."},
        {"RVKIT_Session_CreateFromMemory", 0x20000, "EngineError",
         L"RVKIT_Session_CreateFromMemory: The email contained a large number of recursive parts (more than 64). To "
         L"minimize the danger of a stack overflow, this email cannot be parsed."},
        {"RVKIT_Session_CreateFromMemory", 1, "EngineError", L"Unknown error from RVKIT_Session_CreateFromMemory: 1"},
        {"RVKIT_Session_CreateFromMemory", 0x10001, "EngineError",
         L"Unknown error from RVKIT_Session_CreateFromMemory: 65537"},
        {"RVKIT_Session_CreateFromMemory", 0x20001, "EngineError",
         L"Unknown error from RVKIT_Session_CreateFromMemory: 131073"},
        {"RVKIT_Session_CreateFromMemory", 0xFFFFFFFF, "EngineError",
         L"Unknown error from RVKIT_Session_CreateFromMemory: 4294967295"},
        {"RVKIT_Spam_SetCommunityCredentials", 2, "EngineError",
         kCredentialsPrefix + L"There is not enough memory available to successfully complete the request."},
        {"RVKIT_Spam_SetCommunityCredentials", 5, "EngineError",
         kCredentialsPrefix + L"A NULL pointer were passed in Password."},
        {"RVKIT_Spam_SetCommunityCredentials", 0x10000, "EngineError",
         kCredentialsPrefix + L"The scanning engine has not been successfully initialized."},
        {"RVKIT_Spam_SetCommunityCredentials", 0x20001, "EngineError",
         kCredentialsPrefix + L"The handle has not been created, or has been released."},
        {"RVKIT_Spam_SetCommunityCredentials", 0x20002, "EngineError",
         kCredentialsPrefix +
             L"The handle is currently in use by another thread. Only onne thread can use the handle at a time."},
        {"RVKIT_Spam_GetProbability", 0x30006, "InvalidCredentials", kRejected},
        {"RVKIT_Spam_GetProbability", 2, "EngineError",
         L"RVKIT_Spam_GetProbability: There is not enough memory available to succesfully complete the request."},
        {"RVKIT_Spam_GetProbability", 0x10000, "EngineError",
         L"RVKIT_Spam_GetProbability: The scanning Engine has not been succesfully initialized using RVKIT_Engine "
         L"Initialize."},
        {"RVKIT_Spam_GetProbability", 0x20001, "EngineError",
         L"RVKIT_Spam_GetProbability: The handle has not been created by RVKIT_Session_CreateFromMemory or "
         L"RVKIT_Session_CreateFromFile. Alternatively the handle has previously been released by "
         L"RVKIT_SessionDestroy."},
        {"RVKIT_Spam_GetProbability", 0x20002, "EngineError",
         L"RVKIT_Spam_GetProbability: The handle is currently in use by another thread. Only one thread can use the "
         L"handle at a time."},
        {"RVKIT_Spam_GetProbability", 0x30007, "EngineError", L"Unknown error from RVKIT_Spam_GetProbability: 196615"},
        {"RVKIT_Spam_GetProbability", 5, "EngineError", L"Unknown error from RVKIT_Spam_GetProbability: 5"},
        {"RVKIT_Spam_GetProbability", 0x20000, "EngineError", L"Unknown error from RVKIT_Spam_GetProbability: 131072"},
        // Answers that are no failure of their step: the scan goes on (here to a probability call that finds no
        // credentials, since the injected answer stored none), or succeeds.
        {"RVKIT_Spam_SetCommunityCredentials", 0x30006, "InvalidCredentials", kRejected},
        {"RVKIT_Spam_SetCommunityCredentials", 7, "InvalidCredentials", kRejected},
        {"RVKIT_Spam_GetProbability", 0x30003, "ok", L""},
        {"RVKIT_Spam_GetProbability", 0x30005, "ok", L""},
    };
    return rows;
}

} // namespace

TEST_F(ScanningEngineTest, EachEngineAnswerLeadsToItsErrorAndTheSessionIsReleasedOnce) {
    ScanningEngine engine(3000, 3600);
    StartUp(engine);
    test_support::RunFaultTable(FailureRows(), [&](const FailureRow &row, const test_support::FaultSwitch &faults) {
        // One engine object serves all the rows, so the counts have to start from zero in each.
        RVKIT_STANDIN_ResetCallCounts();
        faults.Arm();
        std::int32_t probability = -7; // an injected success writes nothing: the value stays the caller's
        std::int32_t language = 55;
        std::wstring trace = L"before";
        // Languages, statistics and trace are all asked for, so a failed scan that went on to
        // fetch one of them would show in the counts below.
        Outcome outcome = Scan(engine, "lottery", probability, language, {2057}, true, true, &trace);
        EXPECT_EQ(outcome.kind, row.kind);
        EXPECT_EQ(outcome.message, row.message);

        // When the create call is refused there is no session, so nothing may be destroyed and no
        // later step may run.
        const bool created = std::string(row.fn) != "RVKIT_Session_CreateFromMemory";
        // The outcome decides as well as the function name, because the credential answers 0x30006
        // and 7 do not stop the scan: it goes on to the probability call and fails there as
        // InvalidCredentials.
        const bool credentialsFailed =
            std::string(row.fn) == "RVKIT_Spam_SetCommunityCredentials" && outcome.kind == "EngineError";
        EXPECT_EQ(Calls("RVKIT_Session_Destroy"), created ? 1u : 0u);
        // Guards against a leaked session on the paths that leave by an exception.
        EXPECT_EQ(RVKIT_STANDIN_OpenSessions(), 0u);
        EXPECT_EQ(Calls("RVKIT_Spam_SetCommunityCredentials"), created ? 1u : 0u);
        EXPECT_EQ(Calls("RVKIT_Spam_GetProbability"), created && !credentialsFailed ? 1u : 0u);
        if (outcome.kind == "ok") {
            // Both are still the caller's -7 in these rows, since the injected success wrote
            // nothing.
            EXPECT_EQ(outcome.returned, probability);
            EXPECT_EQ(Calls("RVKIT_Spam_GetCommunityStatistics"), 1u);
            // On success the trace text is replaced, whatever the caller had in it.
            EXPECT_NE(trace, L"before");
            EXPECT_EQ(language, 0); // "lottery" holds no stop word
        } else {
            // A failed scan fetches nothing more and leaves the caller's trace and language alone.
            EXPECT_EQ(Calls("RVKIT_Spam_GetCommunityStatistics"), 0u);
            EXPECT_EQ(Calls("RVKIT_Session_GetLastTrace"), 0u);
            EXPECT_EQ(Calls("RVKIT_Language_GetLanguageRelevance"), 0u);
            EXPECT_EQ(trace, L"before");
            EXPECT_EQ(language, 55);
        }
    });
}

TEST_F(ScanningEngineTest, AScanWithoutOptionsMakesFourCallsAndTouchesNothingElse) {
    ScanningEngine engine(3000, 3600);
    StartUp(engine);
    // The message contains "the", which would decide for 2057. The preset 1031 therefore shows
    // whether the language was touched, as "kept" does for the trace.
    std::int32_t probability = 0, language = 1031;
    std::wstring trace = L"kept";
    Outcome outcome = Scan(engine, "the lottery", probability, language, {}, false, false, &trace);
    EXPECT_EQ(outcome.kind, "ok");
    EXPECT_EQ(outcome.returned, 40);
    EXPECT_EQ(probability, 40);
    EXPECT_EQ(language, 1031);
    EXPECT_EQ(trace, L"kept");
    // Statistics that were not asked for stay at their initial zeros.
    EXPECT_EQ(engine.CommunityStatistics(), ScanningEngine::Statistics{});
    // These four are the whole cost of a plain scan: create, credentials, probability, destroy.
    for (const char *fn : {"RVKIT_Session_CreateFromMemory", "RVKIT_Spam_SetCommunityCredentials",
                           "RVKIT_Spam_GetProbability", "RVKIT_Session_Destroy"})
        EXPECT_EQ(Calls(fn), 1u) << fn;
    for (const char *fn :
         {"RVKIT_Spam_GetCommunityStatistics", "RVKIT_Session_GetLastTrace", "RVKIT_Language_GetLanguageRelevance"})
        EXPECT_EQ(Calls(fn), 0u) << fn;
}

TEST_F(ScanningEngineTest, StatisticsAreCopiedIntoTheObjectAndTheirAnswerIsNotExamined) {
    ScanningEngine engine(3000, 3600);
    StartUp(engine);
    std::int32_t probability = 0, language = 0;
    // The message is 18 bytes long and matches two rules, 40 + 15 = 55, which also counts as one
    // probability of 50 or more; "the" makes one language found.
    ASSERT_EQ(Scan(engine, "the lottery winner", probability, language, {}, true).kind, "ok");
    // Sessions, probability calls, probabilities of 50 and more, rules matched, bytes, languages found, 0.
    EXPECT_EQ(engine.CommunityStatistics(), (ScanningEngine::Statistics{1, 1, 1, 2, 18, 1, 0}));

    // Answers a single call with a failure. The scan must still succeed, but the figures of the
    // previous scan may not survive as if they were new.
    RVKIT_STANDIN_Inject("RVKIT_Spam_GetCommunityStatistics", 0x10000, 0, 1);
    std::wstring trace;
    Outcome outcome = Scan(engine, "der lottery", probability, language, {1031}, true, true, &trace);
    EXPECT_EQ(outcome.kind, "ok");
    // Probability, language and trace are as they would be without the refused statistics call.
    EXPECT_EQ(outcome.returned, 40);
    EXPECT_EQ(language, 1031);
    EXPECT_NE(trace.find(L"probability 40"), std::wstring::npos);
    EXPECT_EQ(engine.CommunityStatistics(), ScanningEngine::Statistics{}); // what the refusing call left: zeros
}

TEST_F(ScanningEngineTest, MissingCredentialsFailBeforeTheEngineIsAsked) {
    struct Row {
        const char *name;
        std::int32_t product;
        std::int32_t account;
        std::wstring password;
        std::string kind;
        std::wstring message;
        std::uint32_t engineCalls; // calls of RVKIT_Spam_SetCommunityCredentials
    };
    // Product code, account and password are checked in that order and the first one missing is
    // named, so the first row, with nothing set, complains about the product code. Missing means 0
    // or an empty text: negative numbers and a single blank count as set and are left for the
    // engine to judge.
    const Row rows[] = {
        {.name = "nothing set",
         .product = 0,
         .account = 0,
         .password = L"",
         .kind = "EngineError",
         .message = kCredentialsPrefix + L"Productcode is not set",
         .engineCalls = 0},
        {.name = "no account, no password",
         .product = 5,
         .account = 0,
         .password = L"",
         .kind = "EngineError",
         .message = kCredentialsPrefix + L"Account/userid is not set",
         .engineCalls = 0},
        {.name = "no password",
         .product = 5,
         .account = kAccount,
         .password = L"",
         .kind = "EngineError",
         .message = kCredentialsPrefix + L"Password is not set",
         .engineCalls = 0},
        {.name = "negative values pass to the engine",
         .product = -5,
         .account = -1,
         .password = L"x",
         .kind = "InvalidCredentials",
         .message =
             L"The credentials provided were rejected by the anti spam community servers. Or no credentials were "
             L"provided.",
         .engineCalls = 1},
        {.name = "a blank password is set",
         .product = 5,
         .account = kAccount,
         .password = L" ",
         .kind = "InvalidCredentials",
         .message =
             L"The credentials provided were rejected by the anti spam community servers. Or no credentials were "
             L"provided.",
         .engineCalls = 1},
        // The engine compares the whole password: a character outside the BMP must arrive as two units.
        {.name = "password beyond the BMP",
         .product = 5,
         .account = 4712,
         .password = L"p\U0001F600",
         .kind = "ok",
         .message = L"",
         .engineCalls = 1},
        {.name = "listed account",
         .product = 5,
         .account = kAccount,
         .password = kPassword,
         .kind = "ok",
         .message = L"",
         .engineCalls = 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RVKIT_STANDIN_ResetCallCounts();
        // A new object for each row, so that no credential remains from the row before.
        ScanningEngine engine(3000, 3600);
        engine.productCode = row.product;
        engine.accountId = row.account;
        engine.SetPassword(row.password);
        std::int32_t probability = 0, language = 0;
        Outcome outcome = Scan(engine, "lottery", probability, language);
        EXPECT_EQ(outcome.kind, row.kind);
        EXPECT_EQ(outcome.message, row.message);
        EXPECT_EQ(Calls("RVKIT_Spam_SetCommunityCredentials"), row.engineCalls);
        // The session is created before the credentials are checked, so it has to be released even
        // when the check fails without asking the engine.
        EXPECT_EQ(Calls("RVKIT_Session_Destroy"), 1u);
        // Equals the number of credential calls because the engine accepts wrong credentials at
        // first and refuses them only when asked for the probability.
        EXPECT_EQ(Calls("RVKIT_Spam_GetProbability"), row.engineCalls);
    }
}

TEST_F(ScanningEngineTest, SetCredentialsReportsTheBareTextAndPassesOtherAnswersOn) {
    ScanningEngine engine(3000, 3600);
    StartUp(engine);
    RVKIT_SESSION session = 0;
    // The test opens the session itself, as SetCredentials works on a session that the caller
    // owns.
    ASSERT_EQ(RVKIT_Session_CreateFromMemory(reinterpret_cast<const std::uint8_t *>("x"), 1, &session), 0u);
    // Covers one call. This answer is one of those that SetCredentials turns into an exception.
    RVKIT_STANDIN_Inject("RVKIT_Spam_SetCommunityCredentials", 0x20002, 0, 1);
    try {
        engine.SetCredentials(session);
        ADD_FAILURE() << "no error";
    } catch (ScanningEngine::SetCommunityCredentialsError error) {
        // The text comes without the prefix; that is added when a scan passes the error on as an
        // EngineError.
        EXPECT_EQ(error.Message(),
                  L"The handle is currently in use by another thread. Only onne thread can use the handle at a time.");
    }
    RVKIT_STANDIN_Inject("RVKIT_Spam_SetCommunityCredentials", 0x30006, 0, 1);
    // This answer is returned and not thrown, which is how a scan can carry on to the probability
    // call.
    EXPECT_EQ(engine.SetCredentials(session), 0x30006u);
    // The injection is used up, so this call reaches the engine, which takes the credentials on
    // the same session in spite of the two failures before.
    EXPECT_EQ(engine.SetCredentials(session), 0u);
    EXPECT_EQ(RVKIT_STANDIN_OpenSessions(), 1u); // the session is the caller's to release
    RVKIT_Session_Destroy(session);
}

TEST_F(ScanningEngineTest, ServerGroupAnswersAndWhatTheEngineReceives) {
    const std::wstring unknown = L"Unknown error from RVKIT_Spam_GetCommunityHealth: ";
    // Three answers have a text of their own; the others end up in the general one with the number
    // as an unsigned decimal, such as 0x10002 as 65538.
    const struct {
        std::uint32_t answer;
        std::wstring message;
        test_support::OtherFault other = test_support::EngineFault("RVKIT_Spam_SetCommunityServerGroup", answer);
    } rows[] = {
        {2, L"There is not enough memory available to successfully initialize the antisoam community subsystem."},
        {5, L"Servergroupname invalid."},
        {0x10000, L"The scanning engine has not been succesfully initialized using RVKIT_Engine_Initialize"},
        {1, unknown + L"1"},
        {3, unknown + L"3"},
        {0x10002, unknown + L"65538"},
        {0x20000, unknown + L"131072"},
        {0xFFFFFFFF, unknown + L"4294967295"},
    };
    ScanningEngine engine(3000, 3600);
    test_support::RunFaultTable(rows, [&](const auto &row, const test_support::FaultSwitch &faults) {
        faults.Arm();
        try {
            engine.SetCommunityServerGroup(L"group");
            ADD_FAILURE() << "no error";
        } catch (ScanningEngine::EngineError error) {
            EXPECT_EQ(error.Message(), row.message);
        }
    });
    try {
        // The object does not check the name itself, so even an empty one is passed to the engine.
        engine.SetCommunityServerGroup(L"");
        ADD_FAILURE() << "no error";
    } catch (ScanningEngine::EngineError error) {
        EXPECT_EQ(error.Message(), L"Servergroupname invalid."); // the stand-in's own answer to an empty name
    }

    // The engine gets the whole name, a character beyond the BMP counted as two units; the trace shows it.
    EXPECT_TRUE(engine.SetCommunityServerGroup(L"grp\U0001F600x"));
    StartUp(engine);
    std::int32_t probability = 0, language = 0;
    std::wstring trace;
    // The trace is the one place where the group name comes back out of the engine, so a scan is
    // needed to see it.
    ASSERT_EQ(Scan(engine, "hello", probability, language, {}, false, true, &trace).kind, "ok");
    EXPECT_NE(trace.find(L", group grp\U0001F600x\n"), std::wstring::npos) << std::string(trace.begin(), trace.end());
}

TEST_F(ScanningEngineTest, LanguageDecisionPicksTheHighestRatedConfiguredLanguage) {
    ScanningEngine engine(3000, 3600);
    StartUp(engine);
    struct Row {
        const char *name;
        std::string message; // the engine's list, by relevance then id, is given beside each row
        std::vector<std::int32_t> configured;
        std::int32_t expected;
    };
    // Relevance is the whole-number share of the words that are stop words of a language: "der der
    // the x" has 2 of 4 for 1031, so 50, and 1 of 4 for 2057, so 25. "der the the" gives 66 and
    // 33. The order of the configured list has no influence; in the tie 2057 is listed first, yet
    // 1031 wins because the engine reports it first.
    const Row rows[] = {
        {"higher relevance wins", "der der the x", {2057, 1031}, 1031},        // (1031,50) (2057,25)
        {"only configured ones count", "le le le der", {1031, 2057}, 1031},    // (1036,75) (1031,25)
        {"a tie keeps the one reported first", "der the", {2057, 1031}, 1031}, // (1031,50) (2057,50)
        {"not reported gives 0", "le la", {1031, 2057}, 0},
        {"0 is compared like any id", "der", {0, 1031}, 1031},
        {"an id listed twice changes nothing", "der the the", {1031, 1031, 2057}, 2057}, // (2057,66) (1031,33)
        {"nothing reported", "xyz", {1031}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // 4242 belongs to no row, so an expected 0 proves that the result was written and not
        // merely left alone.
        std::int32_t probability = 0, language = 4242;
        ASSERT_EQ(Scan(engine, row.message, probability, language, row.configured).kind, "ok");
        EXPECT_EQ(language, row.expected);
    }
    // A non-zero answer at index 0 ends the decision after one call.
    RVKIT_STANDIN_ResetCallCounts();
    std::int32_t probability = 0, language = 4242;
    ASSERT_EQ(Scan(engine, "xyz", probability, language, {1031}).kind, "ok");
    // Without any stop word the very first query already says that there is nothing to list.
    EXPECT_EQ(Calls("RVKIT_Language_GetLanguageRelevance"), 1u);
}

TEST_F(ScanningEngineTest, LanguageAndTraceLoopsStopAfterTenThousandEntries) {
    ScanningEngine engine(3000, 3600);
    StartUp(engine);
    // A final 0 means no limit: every call succeeds and writes nothing. Without a cap in the
    // object neither loop would come to an end.
    RVKIT_STANDIN_Inject("RVKIT_Language_GetLanguageRelevance", 0, 0, 0);
    RVKIT_STANDIN_Inject("RVKIT_Session_GetLastTrace", 0, 0, 0);
    std::int32_t probability = 0, language = 4242;
    std::wstring trace;
    ASSERT_EQ(Scan(engine, "der", probability, language, {1031}, false, true, &trace).kind, "ok");
    // One call for each entry up to the cap. The trace needs no second call per entry here because
    // the first one already reports success.
    EXPECT_EQ(Calls("RVKIT_Language_GetLanguageRelevance"), ScanningEngine::kMaxEntries);
    EXPECT_EQ(Calls("RVKIT_Session_GetLastTrace"), ScanningEngine::kMaxEntries);
    // The engine wrote no id, so no entry matches the configured 1031 and the decision comes out
    // as 0.
    EXPECT_EQ(language, 0);
    // Each empty entry still adds its line break, so the heading is followed by as many breaks as
    // there were entries.
    EXPECT_EQ(trace, L"\nSCANNING ENGINE TRACE" + std::wstring(ScanningEngine::kMaxEntries, L'\n'));
}

TEST_F(ScanningEngineTest, TraceRendersEachEntryOnItsOwnIndentedLine) {
    ScanningEngine engine(3000, 3600);
    ASSERT_TRUE(engine.SetCommunityServerGroup(L"g1"));
    StartUp(engine);
    std::int32_t probability = 0, language = 0;

    // The old text must be gone afterwards, because the trace is replaced and not appended to.
    std::wstring trace = L"old text";
    ASSERT_EQ(Scan(engine, "the lottery winner", probability, language, {}, false, true, &trace).kind, "ok");
    // The session number is not fixed, so it is cut out of the trace, from behind "session " (8
    // characters) up to the first comma, and put into the expected text.
    const std::wstring session =
        trace.substr(trace.find(L"session ") + 8, trace.find(L',') - trace.find(L"session ") - 8);
    // Every entry begins with a line break and then one tab per level. The rule lines and the
    // language line sit one level below the session and probability lines. One stop word in three
    // gives relevance 33.
    EXPECT_EQ(trace, L"\nSCANNING ENGINE TRACE\nsession " + session +
                         L", 18 bytes, group g1\n\trule 'lottery' weight 40\n\trule 'winner' weight 15\nprobability "
                         L"55\n\tlanguage 2057 relevance 33");

    // The engine's first answer ends it: a heading and one empty line.
    RVKIT_STANDIN_Inject("RVKIT_Session_GetLastTrace", 4, 0, 1);
    // An answer that reports neither an entry nor a buffer that is too small stops the loop, and
    // the scan itself still succeeds.
    ASSERT_EQ(Scan(engine, "x", probability, language, {}, false, true, &trace).kind, "ok");
    EXPECT_EQ(trace, L"\nSCANNING ENGINE TRACE\n");

    // A second answer 3 leads to no third call: the line holds the buffer as sized (NULs), the next entry follows.
    RVKIT_STANDIN_ResetCallCounts();
    // Lets the first call through, which reports the size needed, and answers the second with 3
    // again.
    RVKIT_STANDIN_Inject("RVKIT_Session_GetLastTrace", 3, 1, 1);
    ASSERT_EQ(Scan(engine, "lottery", probability, language, {}, false, true, &trace).kind, "ok");
    // The heading takes 22 characters including its leading line break, so index 22 is the break
    // that opens the first entry, and the search for the next one starts at 23.
    const std::wstring firstLine = trace.substr(22, trace.find(L'\n', 23) - 22);
    // Starts at index 1 to step over that line break; everything after it has to be NUL.
    EXPECT_EQ(firstLine.find_first_not_of(L'\0', 1), std::wstring::npos);
    // The line has the length the engine asked for in its first answer, not zero.
    EXPECT_GT(firstLine.size(), 10u);
    EXPECT_NE(trace.find(L"\n\trule 'lottery' weight 40\nprobability 40"), std::wstring::npos);
    EXPECT_EQ(Calls("RVKIT_Session_GetLastTrace"), 2u + 2u + 2u); // three entries, two calls each
}

TEST_F(ScanningEngineTest, CredentialsNeverAppearInErrorsOrTraces) {
    ScanningEngine engine(3000, 3600);
    StartUp(engine);
    // Collects the message and the trace of every row, so successful scans are searched as well as
    // failed ones.
    std::vector<std::wstring> texts;
    test_support::RunFaultTable(FailureRows(), [&](const FailureRow &, const test_support::FaultSwitch &faults) {
        faults.Arm();
        std::int32_t probability = 0, language = 0;
        std::wstring trace;
        Outcome outcome = Scan(engine, "lottery der", probability, language, {1031}, true, true, &trace);
        texts.push_back(outcome.message);
        texts.push_back(trace);
    });
    // The account exists but belongs to another password, so this refusal comes from the engine's
    // own comparison and not from an injected answer.
    engine.accountId = 4712; // a refused password: the rejection must not quote it either
    std::int32_t probability = 0, language = 0;
    texts.push_back(Scan(engine, "lottery", probability, language).message);
    // An empty message would pass the search below without proving anything, so the refusal has to
    // have happened.
    ASSERT_FALSE(texts.back().empty());
    for (const std::wstring &text : texts) {
        EXPECT_EQ(text.find(kPassword), std::wstring::npos);
        // The account number is searched for in its decimal form, the way it would appear in a
        // message.
        EXPECT_EQ(text.find(std::to_wstring(kAccount)), std::wstring::npos);
        EXPECT_EQ(text.find(L"4712"), std::wstring::npos);
    }
}

TEST_F(ScanningEngineTest, ErrorsOfAScanAreDistinctClassesOnlyReadThroughMessage) {
    // With no credentials set the scan fails at the product code, which first raises the
    // credentials error inside the object.
    ScanningEngine engine(3000, 3600); // nothing set
    std::int32_t probability = 0, language = 0;
    std::wstring trace;
    try {
        engine.GetSpamProbability(probability, language, "x", {}, false, false, trace);
        ADD_FAILURE() << "no error";
    } catch (ScanningEngine::InvalidCredentials) {
        // The handlers are tried from top to bottom. Had the classes been related to EngineError
        // in the wrong direction, one of the first two would catch it and the test would fail.
        ADD_FAILURE() << "wrong class";
    } catch (ScanningEngine::SetCommunityCredentialsError) {
        ADD_FAILURE() << "the credentials error must not leave a scan";
    } catch (const std::exception &error) {
        // what() holds just the standard text, so code that logs it learns nothing about the
        // cause; the real text has to be read through Message().
        EXPECT_STREQ(error.what(), "Unknown exception");
        // The cast shows that the scan threw an EngineError, or a class derived from it, although
        // it was caught as a std::exception.
        auto *engineError = dynamic_cast<const ScanningEngine::EngineError *>(&error);
        ASSERT_NE(engineError, nullptr);
        EXPECT_EQ(engineError->Message(), kCredentialsPrefix + L"Productcode is not set");
    }
}

TEST_F(ScanningEngineTest, AVerdictRecordReceivesProbabilityAndLanguage) {
    // A type local to the test can only be accepted by a template, so the record is not tied to
    // one class of the library.
    struct Record {
        std::int32_t probability = 0;
        std::int32_t language = 0;
    } record;
    ScanningEngine engine(3000, 3600);
    StartUp(engine);
    std::wstring trace;
    // The probability is returned as well as stored, 40 + 15 = 55, and "the" decides for the
    // configured 2057.
    EXPECT_EQ(engine.GetSpamProbability(record, "the lottery winner", {2057}, false, false, trace), 55);
    EXPECT_EQ(record.probability, 55);
    EXPECT_EQ(record.language, 2057);
}

TEST_F(ScanningEngineTest, AnEmptyMessageGetsTheEnginesAnswerToIt) {
    ScanningEngine engine(3000, 3600);
    StartUp(engine);
    std::int32_t probability = 0, language = 0;
    // The object passes the empty message on, and the refusal is the engine's own answer 5 to the
    // create call.
    Outcome outcome = Scan(engine, "", probability, language);
    EXPECT_EQ(outcome.kind, "EngineError");
    EXPECT_EQ(outcome.message, L"RVKIT_Session_CreateFromMemory: Messagdata invalid.");
    // No session came into being, so there is none to release, unlike a failure at the
    // credentials, which comes after the session was created.
    EXPECT_EQ(Calls("RVKIT_Session_Destroy"), 0u);
}
