// SenderFilterReloadTest - the sender filter loaded by formula search from a real RURizi.zor, and reloaded.
//
// A load selects the sender-filter documents in any letter case of their form and answers look-ups in any case;
// the dump and the load-error text have their exact form; reloads follow the stand-in clock; failed loads raise
// the typed error and keep the previous filter; readers never see a filter half loaded.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domino/api.h"
#include "domino/standin.h"

#include "common/SenderFilterCache.h"

#include "tests/support/DominoTestData.h"
#include "tests/support/FaultTable.h"
#include "tests/support/ProfileNotes.h"
#include "tests/support/TypedItems.h"

namespace {

using domino_test::DominoTest;

// Ends the expected messages of the failed loads; the two connection messages add a full stop
// after it.
const std::wstring kDbIoText = L"Database could not be read or written";
constexpr long long kStart = 1800000000;

using Document = std::vector<test_support::ItemRow>;

// Needs the database that SetUp creates. The form can be replaced to test which documents the
// load's formula selects.
NOTEID Store(const Document &document, const std::string &form = "rvsenderfilter") {
    std::vector<test_support::TypedItem> items = {test_support::TextItem("Form", form)};
    items.insert(items.end(), document.begin(), document.end());
    return profile_test::StoreDocument("RURizi.zor", items);
}

Document Entry(double action, double color, const std::string &email, const std::string &domain = "") {
    Document items = {{"original_input", email.empty() ? domain : email},
                      {"filter_email_or_domain", action},
                      {"filter_black_or_white", color}};
    // An empty argument leaves the item out altogether instead of storing an empty text.
    if (!email.empty())
        items.push_back({"filter_email", email});
    if (!domain.empty())
        items.push_back({"filter_domain", domain});
    return items;
}

class SenderFilterReloadTest : public DominoTest {
protected:
    // The clock is set before each test, so whether a reload loads depends on the test's own steps
    // and not on the real time.
    void SetUp() override {
        domino_test::CreateDatabase("RURizi.zor");
        NSTANDIN_SetClock(1, kStart);
    }
    static std::int32_t Color(const SenderFilterCache &cache, const std::wstring &key) {
        // Starts at a value that is no colour, so a look-up that left its argument untouched would
        // show as -1 and not pass for black (0), white (1) or none (2).
        std::int32_t color = -1;
        cache.GetColor(key, color);
        return color;
    }
    static std::wstring Errors(const SenderFilterCache &cache) {
        std::wstring out;
        cache.LoadErrorsText(out);
        return out;
    }
    // Gives the message of a failing reload. Just the typed error is caught, so an exception of
    // another type fails the test, and a reload that succeeds returns a text that matches no
    // expected message.
    static std::wstring ReloadError(SenderFilterCache &cache) {
        bool reloaded = false;
        try {
            cache.Reload(reloaded);
        } catch (SenderFilterCache::SenderFilterCacheError error) {
            // A failed load must not report itself as done.
            EXPECT_FALSE(reloaded);
            return error.Message();
        }
        return L"(no error)";
    }
};

// One load covers key choice, letter case, blanks, duplicates, invalid documents and form
// selection; the look-ups, the error text and the dump then each check the whole result.
TEST_F(SenderFilterReloadTest, LoadAnswersInAnyCaseAndDumpsInKeyOrder) {
    Store(Entry(1, 1, "Spammer@EVIL.example"));
    Store(Entry(2, 2, "", "Partner.Example"));
    Store(Entry(2, 1, "ignored@x.example", "blocked.example"));
    Store(Entry(1, 2, " spaced@x.example ")); // blanks belong to the key
    Store(Entry(1, 1, "twice@x.example"));
    Store(Entry(1, 2, "TWICE@x.example")); // the later document decides
    Store({});
    // Action 1.5 is not rounded to 1: its label stays blank in the error text below, while the
    // colour is still named.
    Store({{"original_input", "half"}, {"filter_email_or_domain", 1.5}, {"filter_black_or_white", 1.0}});
    Store(Entry(1, 1, "mixed-case-form@x.example"), "RvSenderFilter");
    // The form must match as a whole; beginning with the right name is not enough, so this sender
    // is looked up as 2.
    Store(Entry(1, 1, "other-form@x.example"), "rvsenderfilterx");

    SenderFilterCache cache(3600);
    bool reloaded = false;
    cache.Reload(reloaded);
    EXPECT_TRUE(reloaded);

    // Colour 2 means no entry. The last row adds a trailing blank to a stored key and finds
    // nothing, since look-ups do not trim either.
    struct Lookup {
        std::wstring key;
        std::int32_t color;
    } lookups[] = {
        {L"spammer@evil.example", 0},      {L"SPAMMER@Evil.Example", 0}, {L"partner.example", 1},
        {L"PARTNER.example", 1},           {L"blocked.example", 0},      {L"ignored@x.example", 2},
        {L" spaced@x.example ", 1},        {L"spaced@x.example", 2},     {L"twice@x.example", 1},
        {L"mixed-case-form@x.example", 0}, {L"other-form@x.example", 2}, {L"spammer@evil.example ", 2},
    };
    for (const Lookup &l : lookups)
        EXPECT_EQ(Color(cache, l.key), l.color) << l.key;

    EXPECT_TRUE(cache.HasLoadErrors());
    const std::wstring p = L"\n\tSenderFilterEntryLoadError: ";
    // Each error starts with the same prefix, in the order the documents were stored. The first
    // has empty brackets because its document has no original_input.
    EXPECT_EQ(Errors(cache),
              p + L"Invalid item (). Action(Filter action: Not set.), FilterColor(Filter color: Not set.)" + p +
                  L"Invalid item (half). Action(Filter action: ), FilterColor(Filter color: Black.)");

    std::wstring dump = L"before:";
    // Appends to the text it is given, and the number is the count of tabs before each entry. The
    // key with the leading blank comes first because a blank sorts before letters.
    cache.ToString(dump, 2);
    EXPECT_EQ(dump, L"before:SENDERFILTER CACHE"
                    L"\n\t\t spaced@x.example :White"
                    L"\n\t\tblocked.example:Black"
                    L"\n\t\tmixed-case-form@x.example:Black"
                    L"\n\t\tpartner.example:White"
                    L"\n\t\tspammer@evil.example:Black"
                    L"\n\t\ttwice@x.example:White");
}

// A cache that was never loaded answers like one without entries. Its dump is the bare heading,
// which the indent of 5 does not move.
TEST_F(SenderFilterReloadTest, EmptyCacheAnswersNone) {
    SenderFilterCache cache(3600);
    EXPECT_EQ(Color(cache, L"anyone@x.example"), 2);
    std::wstring dump;
    cache.ToString(dump, 5);
    EXPECT_EQ(dump, L"SENDERFILTER CACHE");
    EXPECT_EQ(Errors(cache), L"");
    bool reloaded = false;
    cache.Reload(reloaded);
    // Loading an empty database still counts as a load, although it finds no document.
    EXPECT_TRUE(reloaded);
    EXPECT_FALSE(cache.HasLoadErrors());
    EXPECT_EQ(Errors(cache), L"");
}

// The interval of 100 runs from the last load, and reaching it exactly is enough: +99 does not
// load, +100 does. From then on +199 is too early and +200 loads, so calls that do not load leave
// the start of the interval alone. At +10 the clock is behind the last load, and nothing is
// loaded.
TEST_F(SenderFilterReloadTest, ReloadsWhenTheIntervalHasPassed) {
    Store(Entry(1, 1, "first@x.example"));
    SenderFilterCache cache(100);
    struct Step {
        long long at;
        bool loads;
    } steps[] = {{kStart, true},       {kStart + 99, false},  {kStart + 100, true}, {kStart + 150, false},
                 {kStart + 10, false}, {kStart + 199, false}, {kStart + 200, true}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        NSTANDIN_SetClock(1, s.at);
        Store(Entry(1, 1, "at" + std::to_string(s.at) + "@x.example"));
        // Starts as the opposite of the expected value, so Reload has to write it both when it
        // loads and when it does not.
        bool reloaded = !s.loads;
        cache.Reload(reloaded);
        EXPECT_EQ(reloaded, s.loads);
        // A document stored just before is seen only by a load.
        EXPECT_EQ(Color(cache, L"at" + std::to_wstring(s.at) + L"@x.example"), s.loads ? 0 : 2);
    }
    // With a zero or negative interval each call loads, even though the clock stands still between
    // the two.
    for (std::int32_t interval : {0, -5}) {
        SenderFilterCache eager(interval);
        for (int i = 0; i < 2; ++i) {
            bool reloaded = false;
            eager.Reload(reloaded);
            EXPECT_TRUE(reloaded) << interval;
        }
    }
}

// After one good load, each case fails the next at a different API call. Colours and load errors
// must both outlive the failure.
TEST_F(SenderFilterReloadTest, FailedLoadRaisesAndKeepsThePreviousFilter) {
    Store(Entry(1, 1, "kept@x.example"));
    // An invalid document, so that the first load leaves a load error whose survival can be
    // checked.
    Store({});
    const std::wstring search = L"Could not complete search: ";
    const std::wstring connection = L"Could not complete search - could not open or close database-connection: ";
    struct Case {
        test_support::Fault fault;
        std::wstring message;
    } cases[] = {
        {{"NSFDbOpen", "RURizi"}, connection + L"Could not open the database: RURizi.zor: " + kDbIoText + L"."},
        {{"NSFFormulaCompile"}, search + L"Could not compile searchFormula: " + kDbIoText},
        {{"NSFSearch", "RURizi"}, search + L"Search failed" + kDbIoText},
        // Each of the two documents opens and closes a connection of its own; the search's close comes last.
        {{"NSFDbClose", "RURizi", 2}, connection + L"Could not close connection to the database: " + kDbIoText + L"."},
    };
    test_support::RunFaultTable(cases, [&](const Case &c, const test_support::FaultSwitch &fault) {
        NSTANDIN_SetClock(1, kStart);
        SenderFilterCache cache(3600);
        bool reloaded = false;
        cache.Reload(reloaded);
        ASSERT_EQ(Color(cache, L"kept@x.example"), 0);

        // The interval has just passed, so the next reload really loads; otherwise the armed call
        // would not be reached and no error would come.
        NSTANDIN_SetClock(1, kStart + 3600);
        fault.Arm();
        EXPECT_EQ(ReloadError(cache), c.message);
        // Cleared before the retry below, which has to succeed.
        fault.Clear();
        EXPECT_EQ(Color(cache, L"kept@x.example"), 0);
        EXPECT_TRUE(cache.HasLoadErrors());
        EXPECT_NE(Errors(cache), L"");

        // The failed load is retried by the next call, although the interval has not passed again.
        reloaded = false;
        cache.Reload(reloaded);
        EXPECT_TRUE(reloaded);
    });
}

// One thread looks up a stored key without pause while the filter is reloaded. A reload that
// emptied or filled the map in view of readers would show as a miss.
TEST_F(SenderFilterReloadTest, ReadersNeverSeeAFilterHalfLoaded) {
    for (int i = 0; i < 50; ++i)
        Store(Entry(1, 1, "sender" + std::to_string(i) + "@x.example"));
    // Interval 0 makes each of the reloads below a real load.
    SenderFilterCache cache(0);
    bool reloaded = false;
    // The filter is filled before the reader starts; look-ups in a cache not yet loaded would
    // count as misses.
    cache.Reload(reloaded);
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0}, lookups{0};
    std::thread reader([&] {
        while (!stop) {
            // The key comes from the last document stored, so a map filled in place would lack it
            // for nearly the whole load. Misses are counted here and checked after the join.
            if (Color(cache, L"sender49@x.example") != 0)
                ++misses;
            ++lookups;
        }
    });
    // The reloads must overlap the reader's look-ups, also on a loaded machine.
    while (lookups.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 5; ++i)
        cache.Reload(reloaded);
    stop = true;
    // The reader uses this function's variables by reference, so it must have ended before they go
    // out of scope and before the final counts are read.
    reader.join();
    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(misses.load(), 0);
}

} // namespace
