// The configuration load with each of its API calls failed in turn, once and from there on: a load that fails throws
// its configuration error and leaves the configuration as it was, one that returns has read the whole document (no
// item taken as its default because its read failed), and the load after it holds the document whole, as a load
// without any fault does.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/standin.h"

#include "common/RVLConfiguration.h"
#include "common/TextEncoding.h"

#include "ConfigurationTestFixture.h"
#include "tests/support/FaultSweep.h"
#include "tests/support/ProfileNotes.h"
#include "tests/support/TypedItems.h"

namespace {

using test_support::FaultSweepSteps;
using test_support::ListItem;
using test_support::SweepRun;
using test_support::TextItem;
using test_support::TimeItem;

constexpr DWORD kJulianDay = 2460000;
constexpr DWORD kThreeOClock = 3 * 3600 * 100;

// What a load read: its dump and the values taken from it.
std::wstring Values(const RVLConfiguration &configuration) {
    std::wstring text;
    for (const auto &[label, value] : configuration.dumpLines)
        text += label + L"=" + value + L";";
    for (const auto *list :
         {&configuration.languageNumberList, &configuration.updateDayList, &configuration.wantedComponentList}) {
        for (std::int32_t value : *list)
            text += std::to_wstring(value) + L",";
        text += L";";
    }
    return text + std::to_wstring(configuration.updateHour) + L";" + std::to_wstring(configuration.logLevel) + L";" +
           std::to_wstring(configuration.spamThreshold) + (configuration.deleteSpamFlag ? L";delete" : L";move");
}

class ConfigurationLoadFaultSweep : public ConfigurationTest {
protected:
    void SetUp() override {
        ConfigurationTest::SetUp();
        // Every item away from its default, so that one read as its default shows.
        profile_test::StoreDocument(kConfigDb,
                                    {TextItem("ActiveConfiguration", "Yes"), TextItem("ConfigurationName", "Swept"),
                                     TextItem("SpamProbabilityThreshold", "4"), TextItem("SpamHandling", "D"),
                                     ListItem("Languages", {"German", "1036"}), TextItem("LanguageFilterHandling", "D"),
                                     ListItem("install_updates_day", {"2", "4"}),
                                     TimeItem("install_updates_time", TIMEDATE{{kThreeOClock, kJulianDay}}),
                                     ListItem("wanted_updates", {"2", "1"}), TextItem("LogLevel", "4")});
        RVLConfiguration initialised;
        initialised.Init();
        untouched_ = Values(initialised);
        whole_ = Values(Loaded());
    }

    // The start of every program that reads the configuration: Init, then the first load.
    FaultSweepSteps Steps() {
        return FaultSweepSteps{
            .setUp = [this] { configuration_ = RVLConfiguration(); },
            .operation =
                [this] {
                    reloaded_ = false;
                    configuration_.Init();
                    configuration_.Reload(reloaded_);
                },
            .checkOutcome =
                [this](const SweepRun &run) {
                    const std::wstring values = Values(configuration_);
                    if (run.Threw<RVLConfiguration::ConfigurationError>()) {
                        try {
                            std::rethrow_exception(run.error);
                        } catch (const RVLConfiguration::ConfigurationError &error) {
                            failure_ = error.Message();
                        }
                        EXPECT_TRUE(run.Faulted()) << "a load without a fault failed";
                        // A close that fails after the document was read keeps the load, and says so.
                        EXPECT_TRUE(values == untouched_ || (reloaded_ && values == whole_))
                            << "a failed load changed the configuration in part";
                        return;
                    }
                    EXPECT_FALSE(run.error) << "not a configuration error: " << run.What();
                    EXPECT_TRUE(reloaded_);
                    EXPECT_EQ(values, whole_) << "a load that reports no failure did not read the whole document";
                },
            .stored =
                [this] {
                    return test_support::StoredValues{{"configuration", WideToNarrow(Values(configuration_))}};
                },
        };
    }

    RVLConfiguration configuration_;
    bool reloaded_ = false;
    std::wstring untouched_, whole_;
    std::wstring failure_; // the message of the last load that failed
};

TEST_F(ConfigurationLoadFaultSweep, EveryCallFailedInTurn) {
    const test_support::FaultSweepSummary summary = test_support::RunFaultSweep(Steps());
    EXPECT_GT(summary.calls, 0u);
}

TEST_F(ConfigurationLoadFaultSweep, EveryCallFromTheNthOnFailed) {
    const test_support::FaultSweepSummary summary =
        test_support::RunFaultSweep(Steps(), {.span = test_support::FaultSpan::FromThereOn});
    EXPECT_GT(summary.calls, 0u);
}

// The calls whose failure the load once took for an absent item (its default passed for the document's value), or
// for an absent update schedule; now each fails the load, naming the item.
TEST_F(ConfigurationLoadFaultSweep, FailedReadsOnceTakenForAbsentItems) {
    const struct Row {
        test_support::CallAt call;
        const wchar_t *named; // in the load's error
    } rows[] = {
        {{"NSFItemInfo", 1}, L"Item \"ConfigurationName\""},             // is it there
        {{"NSFItemInfo", 4}, L"Item \"ConfigurationName\""},             // its length
        {{"NSFItemInfo", 6}, L"Item \"ConfigurationName\""},             // its type
        {{"NSFItemGetText", 1}, L"Item \"ConfigurationName\""},          // its text
        {{"NSFItemGetTextListEntries", 1}, L"Item \"Languages\""},       // the list's length
        {{"NSFItemGetTextListEntry", 1}, L"Item \"Languages\""},         // its first entry
        {{"NSFItemGetTime", 1}, L"Item \"install_updates_time\""},       // the update time
        {{"TimeGMToLocal", 1}, L"Could not convert binary date-format"}, // its hour
    };
    for (const Row &row : rows) {
        failure_.clear();
        test_support::SweepAt(Steps(), row.call);
        EXPECT_NE(failure_.find(L"Configuration load failed: Could not read configuration: Could not read item: "),
                  std::wstring::npos)
            << Describe(row.call);
        EXPECT_NE(failure_.find(row.named), std::wstring::npos)
            << Describe(row.call) << ": " << testing::PrintToString(failure_);
    }
}

} // namespace
