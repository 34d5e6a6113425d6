// The update schedule on the stand-in's clock: weekday and hour in local time, wanted components, every reason text,
// configurations with empty or unknown entries, and a clock that cannot be split into its parts.
#include "scheduler/SoftwareUpdateTools.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domino/standin.h"

#include "common/RVLConfiguration.h"

#include "tests/support/DominoTestData.h"

namespace {

// Seconds since 1970 of a UTC time "YYYY-MM-DD HH:MM".
long long Utc(const char *text) {
    // Zeroed because the format sets no seconds. timegm reads the parts as UTC whatever TZ holds,
    // so the rows below can change the zone without moving the instant.
    std::tm parts{};
    ::strptime(text, "%Y-%m-%d %H:%M", &parts);
    return static_cast<long long>(::timegm(&parts));
}

const std::wstring kNotTime = L"It is not time to update. ";
const std::wstring kEngineUnwanted = L"It is time to update, but the scanning-engine should not be updated.";
const std::wstring kModuleUnwanted = L"It is time to update, but the domino-module should not be updated.";
// Put into the reason before a call, so that a function which leaves the reason alone can be told
// from one that clears or rewrites it.
const std::wstring kUntouched = L"the caller's text";

class SoftwareUpdateToolsTest : public domino_test::DominoTest {
protected:
    void SetUp() override {
        // The tables have to be filled, since the components are looked up through
        // componentNumberTable: without its key the module counts as unwanted, as a test below
        // shows.
        configuration_.InitTables();
        configuration_.SetDefaults();
    }
    void TearDown() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        domino_test::DominoTest::TearDown();
    }
    RVLConfiguration configuration_;
};

// Weekdays count from Sunday as 1: 2026-12-13 gives 1 and Tuesday 2026-12-15 gives 3, which {2, 4}
// does not contain. An empty list matches no day, repeated numbers do no harm, and 0, 9 and -1 are
// passed over. In a TZ text the sign is reversed, so CET-1 lies one hour ahead of UTC and Saturday
// 23:30 becomes Sunday 00:30.
TEST_F(SoftwareUpdateToolsTest, UpdateTimeIsTheConfiguredHourOfAConfiguredWeekdayInLocalTime) {
    const std::wstring wrongHour = L"The weekday matched, but the hour was wrong (Now: 4 Updatehour: 3).";
    const std::wstring noSuchHour = L"The weekday matched, but the hour was wrong (Now: 3 Updatehour: 25).";
    const struct {
        const char *now;  // UTC; 2026-12-13 is a Sunday
        const char *zone; // the server's TZ
        std::vector<std::int32_t> days;
        std::int32_t hour;
        bool answer;
        std::wstring reason;
    } rows[] = {
        {"2026-12-13 03:40", "UTC", {1}, 3, true, L"The weekday and hour matches."},
        {"2026-12-13 04:00", "UTC", {1}, 3, false, wrongHour},
        {"2026-12-15 03:10", "UTC", {2, 4}, 3, false, L"Todays weekday (3) did not match."},
        {"2026-12-15 00:15", "UTC", {3}, 0, true, L"The weekday and hour matches."},
        {"2026-12-12 23:30", "CET-1", {1}, 0, true, L"The weekday and hour matches."}, // Sunday 00:30 local
        {"2026-12-13 03:05", "UTC", {}, 3, false, L"Todays weekday (1) did not match."},
        {"2026-12-13 04:30", "UTC", {1, 1}, 4, true, L"The weekday and hour matches."},
        {"2026-12-13 03:05", "UTC", {0, 9, -1, 1}, 3, true, L"The weekday and hour matches."},
        {"2026-12-13 03:05", "UTC", {1}, 25, false, noSuchHour},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.now) + " " + row.zone);
        ::setenv("TZ", row.zone, 1);
        ::tzset();
        NSTANDIN_SetClock(1, Utc(row.now));
        std::wstring reason = kUntouched;
        // IsUpdateTime writes a reason for yes and no alike; the two functions called further down
        // leave the caller's text alone when they answer yes.
        EXPECT_EQ(SoftwareUpdateTools::IsUpdateTime(row.days, row.hour, reason), row.answer);
        EXPECT_EQ(reason, row.reason);

        // Outside the update time both components are refused with that reason behind the same prefix.
        configuration_.updateDayList = row.days;
        configuration_.updateHour = row.hour;
        // Both components are wanted, so the schedule alone decides and the three functions must
        // agree in each row.
        configuration_.wantedComponentList = {1, 2};
        reason = kUntouched;
        EXPECT_EQ(SoftwareUpdateTools::ShouldUpdateEngine(configuration_, reason), row.answer);
        EXPECT_EQ(reason, row.answer ? kUntouched : kNotTime + row.reason);
        reason = kUntouched;
        EXPECT_EQ(SoftwareUpdateTools::ShouldUpdateModule(configuration_, reason), row.answer);
        EXPECT_EQ(reason, row.answer ? kUntouched : kNotTime + row.reason);
    }
}

// Number 1 stands for the engine and 2 for the module, in any order in the list; 0 and 7 name
// neither and are passed over. The clock is inside the hour, so a refusal here comes from the
// list.
TEST_F(SoftwareUpdateToolsTest, InTheUpdateHourOnlyWantedComponentsAreUpdated) {
    NSTANDIN_SetClock(1, Utc("2026-12-13 03:05"));
    configuration_.updateDayList = {1};
    configuration_.updateHour = 3;
    const struct {
        std::vector<std::int32_t> wanted;
        bool engine;
        bool module;
    } rows[] = {
        {{2, 1}, true, true}, {{2}, false, true}, {{1}, true, false}, {{}, false, false}, {{0, 7}, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.wanted));
        configuration_.wantedComponentList = row.wanted;
        std::wstring reason = kUntouched;
        EXPECT_EQ(SoftwareUpdateTools::ShouldUpdateEngine(configuration_, reason), row.engine);
        EXPECT_EQ(reason, row.engine ? kUntouched : kEngineUnwanted);
        reason = kUntouched;
        EXPECT_EQ(SoftwareUpdateTools::ShouldUpdateModule(configuration_, reason), row.module);
        EXPECT_EQ(reason, row.module ? kUntouched : kModuleUnwanted);
    }
}

TEST_F(SoftwareUpdateToolsTest, ComponentsAreFoundThroughTheConfigurationsKeys) {
    NSTANDIN_SetClock(1, Utc("2026-12-13 03:05"));
    configuration_.updateDayList = {1};
    configuration_.updateHour = 3;
    configuration_.wantedComponentList = {1, 2};
    // The list still holds 2, but with its key gone the number leads to no component, and the
    // module is refused as unwanted; the engine is still found through its own key.
    configuration_.componentNumberTable.erase(L"2");
    std::wstring reason;
    EXPECT_TRUE(SoftwareUpdateTools::ShouldUpdateEngine(configuration_, reason));
    EXPECT_FALSE(SoftwareUpdateTools::ShouldUpdateModule(configuration_, reason));
    EXPECT_EQ(reason, kModuleUnwanted);
}

TEST_F(SoftwareUpdateToolsTest, AClockThatCannotBeSplitIsAnError) {
    NSTANDIN_Inject("TimeGMToLocal", nullptr, 1, 0, 0);
    // Every weekday is listed, so a wrong day cannot be given as the answer in place of the error.
    configuration_.updateDayList = {1, 2, 3, 4, 5, 6, 7};
    configuration_.wantedComponentList = {1, 2};
    // Goes through the three functions in turn. The injection stays in force for all of them, and
    // the reason must still be the caller's after the throw.
    for (int call = 0; call < 3; ++call) {
        std::wstring reason = kUntouched;
        try {
            if (call == 0)
                SoftwareUpdateTools::IsUpdateTime(configuration_.updateDayList, 0, reason);
            else if (call == 1)
                SoftwareUpdateTools::ShouldUpdateEngine(configuration_, reason);
            else
                SoftwareUpdateTools::ShouldUpdateModule(configuration_, reason);
            ADD_FAILURE() << "no error from call " << call;
        } catch (SoftwareUpdateTools::SoftwareUpdateToolsError error) {
            EXPECT_EQ(error.Message(), L"Could not convert binary date-format into it's individual components");
        }
        EXPECT_EQ(reason, kUntouched);
    }
}

} // namespace
