// SoftwareUpdateTools - the update schedule on the API's clock, in the server's local time.
#include "scheduler/SoftwareUpdateTools.h"

#include <algorithm>

#include "domino/api.h"

#include "common/CurrentTime.h"
#include "common/NumberToWString.h"
#include "common/RVLConfiguration.h"

namespace {

// Shared by both components: update time, and the component's number among the wanted ones.
bool ShouldUpdate(const RVLConfiguration &configuration, const wchar_t *componentKey, const wchar_t *unwantedReason,
                  std::wstring &reason) {
    // Kept apart from the caller's reason, which stays untouched when the answer is true. The
    // schedule is tested first, so the unwanted reason appears only within the update hour.
    std::wstring timeReason;
    if (!SoftwareUpdateTools::IsUpdateTime(configuration.updateDayList, configuration.updateHour, timeReason)) {
        reason = L"It is not time to update. " + timeReason;
        return false;
    }
    // Two steps: the key gives the component's number, and that number must be in the wanted list.
    // With "1" mapped to 7 and a list of 7 and 9 the answer is true; a key missing from the table
    // counts as unwanted.
    const auto number = configuration.componentNumberTable.find(componentKey);
    const std::vector<std::int32_t> &wanted = configuration.wantedComponentList;
    if (number != configuration.componentNumberTable.end() &&
        std::find(wanted.begin(), wanted.end(), number->second) != wanted.end())
        return true;
    reason = unwantedReason;
    return false;
}

} // namespace

bool SoftwareUpdateTools::IsUpdateTime(const std::vector<std::int32_t> &updateDays, std::int32_t updateHour,
                                       std::wstring &reason) {
    TIME now{};
    now.GM = CurrentTimeDate();
    // Fills the calendar fields from GM in local time; a nonzero return means failure, and the
    // fields must not be read then.
    if (TimeGMToLocal(&now))
        throw SoftwareUpdateToolsError(L"Could not convert binary date-format into it's individual components");
    const std::int32_t weekday = now.weekday;
    const std::int32_t hour = now.hour;
    // The first entry equal to today decides, so a repeated day changes nothing. With days 2 and 4
    // and hour 3, weekday 4 at 03:59 gives true and at 04:00 false. Minutes are not looked at, so
    // every call within that hour gets the same yes.
    for (std::int32_t day : updateDays) {
        if (day != weekday)
            continue;
        if (hour == updateHour) {
            reason = L"The weekday and hour matches.";
            return true;
        }
        reason = L"The weekday matched, but the hour was wrong (Now: " + NumberToWString(hour) + L" Updatehour: " +
                 NumberToWString(updateHour) + L").";
        return false;
    }
    // Also reached with an empty day list.
    reason = L"Todays weekday (" + NumberToWString(weekday) + L") did not match.";
    return false;
}

bool SoftwareUpdateTools::ShouldUpdateEngine(const RVLConfiguration &configuration, std::wstring &reason) {
    return ShouldUpdate(configuration, L"1", L"It is time to update, but the scanning-engine should not be updated.",
                        reason);
}

bool SoftwareUpdateTools::ShouldUpdateModule(const RVLConfiguration &configuration, std::wstring &reason) {
    return ShouldUpdate(configuration, L"2", L"It is time to update, but the domino-module should not be updated.",
                        reason);
}
