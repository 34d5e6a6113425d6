// ScanResultItems - reason texts and item removal.
#include "router/ScanResultItems.h"

#include <cstdint>

#include "common/Logger.h"
#include "common/NsfNote.h"
#include "common/NumberToWString.h"
#include "common/RVLConfiguration.h"
#include "common/ScanResultItemNames.h"
#include "common/SenderColor.h"
#include "common/TextEncoding.h"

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
    // The first matching reason wins, so a message that is both spam and infected is logged as
    // spam only.
    if (result.spam) {
        // The cast back to signed restores a negative item number: -5 is held as 4294967291 and is
        // printed here as -5.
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
    // Not reached for a message that IsHandled accepted, because each field tested there has its
    // own sentence above.
    return L"the message should not be moved.";
}

// Works on the note only: a ScanResult loaded before keeps its fields, so the reason text can
// still be built after the removal. The note is not stored here.
void RemoveScanResultItems(NsfNote &note, Logger &logger) {
    // A delete answers false for an absent item too: one still there, or one whose presence the API could not tell,
    // is one the API refused to remove.
    std::wstring kept;
    // Tells an absent item from one that stayed. The count of failed reads is taken anew for each
    // item, so an earlier failure is not blamed on this one. HasItem has to run before the second
    // comparison, because its own failed read is what may raise the count. With 2 failed reads
    // before, a refused delete and HasItem answering false, a count of 3 names the item as kept,
    // while a count of 2 passes it over as absent.
    const auto remove = [&note, &kept](const char *item) {
        const std::size_t failedReads = note.FailedReads();
        if (!note.DeleteItem(item) && (note.HasItem(item) || note.FailedReads() != failedReads))
            kept += (kept.empty() ? L"" : L", ") + NarrowToWide(item);
    };
    for (const char *item : kRemovedItems)
        remove(item);
    if (logger.level >= LogLevel::High)
        logger.LogHigh(L"Ravelin-items swiped from note.");
    // NoteUpdateRoad takes a note without this item as never scanned. Removed last, it is still
    // there if an earlier removal or the log line throws.
    remove(ScanResultItem::Scanned);
    if (!kept.empty() && logger.level >= LogLevel::Minimal)
        logger.LogMinimal(L"Could not remove the Ravelin-items from note: " + kept);
}
