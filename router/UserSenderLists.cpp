// UserSenderLists - sender colour, statistic events, trace.
#include "router/UserSenderLists.h"

#include <stdexcept>

#include "common/DominoApiTools.h"
#include "common/Logger.h"
#include "common/NsfNote.h"

#include "router/HookContext.h"
#include "router/RavelinStatistic.h"
#include "router/ScanResult.h"
#include "router/UserProfile.h"

void ApplyUserSenderLists(ScanResult &scanResult, NsfNote &note, const UserProfile &profile) {
    if (profile.senderLists.empty() || !note.HasValue("RavelinFrom")) {
        scanResult.senderColor = kSenderNone;
        return;
    }
    scanResult.from = note.GetTextItem("RavelinFrom");
    std::int32_t color = profile.GetColor(scanResult.from);
    if (color == kSenderNone) {
        const std::size_t at = scanResult.from.find(L'@');
        color = profile.GetColor(at == std::wstring::npos ? scanResult.from : scanResult.from.substr(at + 1));
    }
    scanResult.senderColor = color;
}

void AddGlobalStatistics(const ScanResult &scanResult, const UserProfile &profile, HookContext &context) {
    if (!context.recordStatistic)
        return;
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
        if (scanResult.infected)
            context.recordStatistic(profile.virusScan ? RavelinStatistic::kMarkedInfected
                                                      : RavelinStatistic::kIdentifiedInfected);
        if (scanResult.languageMove)
            context.recordStatistic(profile.filterSetting ? RavelinStatistic::kMarkedLanguage
                                                          : RavelinStatistic::kIdentifiedLanguage);
    } catch (RavelinStatistic::RavelinStatisticError error) {
        if (context.logger.level >= 2)
            context.logger.LogNormal(error.Message());
    }
}

std::wstring TraceScanResult(NOTEHANDLE note, WORD updateFlags, const ScanResult &scanResult, std::int32_t indent) {
    if (indent < 0)
        throw std::length_error("negative indent");
    const std::wstring prefix = L"\n" + std::wstring(static_cast<std::size_t>(indent), L'\t');
    return prefix + L"TRACE INFO:" + scanResult.ToString(indent) + DominoApiTools::NoteFlagsText(note, indent) +
           DominoApiTools::UpdateFlagsText(updateFlags, indent);
}
