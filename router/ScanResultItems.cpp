// ScanResultItems - reason texts and item removal.
#include "router/ScanResultItems.h"

#include <cstdint>

#include "common/Logger.h"
#include "common/NsfNote.h"
#include "common/NumberToWString.h"
#include "common/RVLConfiguration.h"
#include "common/ScanResultItemNames.h"
#include "common/SenderColor.h"

#include "router/ScanResult.h"

namespace {

// In removal order; "RavelinScanned" follows the log line.
const char *const kRemovedItems[] = {ScanResultItem::Spam,
                                     ScanResultItem::SpamProbability,
                                     ScanResultItem::ScanningEngineServer,
                                     ScanResultItem::Sorted,
                                     ScanResultItem::ValidReceiver,
                                     ScanResultItem::FileInfection,
                                     ScanResultItem::FileInfected,
                                     ScanResultItem::Language,
                                     ScanResultItem::Reject,
                                     ScanResultItem::Move,
                                     ScanResultItem::From,
                                     ScanResultItem::To,
                                     ScanResultItem::CaughtInSenderFilter};

} // namespace

std::wstring MoveReasonText(const ScanResult &result, const RVLConfiguration &configuration) {
    if (result.spam) {
        return L"the message is considered SPAM, and the probability " +
               NumberToWString(static_cast<std::int32_t>(result.spamProbability)) + L" points.";
    }
    if (result.infected)
        return L"the message has a virus-infection.";
    if (result.languageMove) {
        return L"the message is written in " +
               configuration.GetLanguageName(static_cast<std::int32_t>(result.language)) + L".";
    }
    if (result.senderColor == kSenderBlack)
        return L"the email or domain(\"" + result.from + L"\") is on the users blacklist.";
    if (result.caughtInSenderFilter)
        return L"The email or domain(\"" + result.from + L"\") is in the Global SenderFilter.";
    return L"the message should not be moved.";
}

void RemoveScanResultItems(NsfNote &note, Logger &logger) {
    for (const char *item : kRemovedItems)
        note.DeleteItem(item);
    if (logger.level >= LogLevel::High)
        logger.LogHigh(L"Ravelin-items swiped from note.");
    note.DeleteItem(ScanResultItem::Scanned);
}
