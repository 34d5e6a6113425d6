// ServerStatistics - the events of one message, in their fixed order (see ServerStatistics.h).
#include "router/ServerStatistics.h"

#include "common/Logger.h"

#include "router/HookContext.h"
#include "router/RavelinStatistic.h"
#include "router/ScanResult.h"
#include "router/UserProfile.h"

// Reports the events of one message through the context's callback, from the general ones to the
// single reasons. Each reason has two kinds, and the user's switch picks between them: marked when
// the switch is on, identified when it is off. Several reasons can count for one message. Spam and
// an infection with the filter on and the virus scan off give the kinds 1, 0, 5 and 4.
void AddGlobalStatistics(const ScanResult &scanResult, const UserProfile &profile, HookContext &context) {
    if (!context.recordStatistic)
        return;
    // One try spans all events: the first that fails ends the rest, those already recorded stay,
    // and the message is still handled. Other exception types pass to the caller.
    try {
        context.recordStatistic(RavelinStatistic::kIncoming);
        if (!scanResult.scanned)
            return;
        context.recordStatistic(RavelinStatistic::kScanned);
        if (scanResult.spam)
            context.recordStatistic(profile.filterSetting ? RavelinStatistic::kMarkedSpam
                                                          : RavelinStatistic::kIdentifiedSpam);
        if (scanResult.caughtInSenderFilter)
            context.recordStatistic(profile.filterSetting ? RavelinStatistic::kSenderFilter
                                                          : RavelinStatistic::kIdSenderFilter);
        // This pair follows the virus scan switch, not the filter setting.
        if (scanResult.infected)
            context.recordStatistic(profile.virusScan ? RavelinStatistic::kMarkedInfected
                                                      : RavelinStatistic::kIdentifiedInfected);
        if (scanResult.languageMove)
            context.recordStatistic(profile.filterSetting ? RavelinStatistic::kMarkedLanguage
                                                          : RavelinStatistic::kIdentifiedLanguage);
    } catch (RavelinStatistic::RavelinStatisticError error) {
        if (context.logger.level >= LogLevel::Normal)
            context.logger.LogNormal(error.Message());
    }
}
