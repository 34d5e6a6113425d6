// NoteUpdateRoad - gate, verdict, user, decision.
#include "router/NoteUpdateRoad.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "domino/api.h"

#include "common/ErrorBase.h"
#include "common/Logger.h"
#include "common/NsfNote.h"
#include "common/ScanResultItemNames.h"
#include "common/SenderColor.h"
#include "common/SharedConfiguration.h"
#include "common/TextHelpers.h"

#include "router/HookContext.h"
#include "router/MessageFiling.h"
#include "router/ScanResult.h"
#include "router/ScanResultItems.h"
#include "router/ScanResultTrace.h"
#include "router/ServerStatistics.h"
#include "router/UserLookup.h"
#include "router/UserProfile.h"
#include "router/UserSenderLists.h"

namespace {

constexpr WORD kDeletedFlag = 0x8000;

// What a repeated delivery of one message has in common: a 64-bit digest of the note's universal id, as 16
// hexadecimal digits; empty when the id could not be read (no note has an id of zeros), which would otherwise make
// every such message one already counted.
std::string MessageId(NOTEHANDLE note) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    if (oid.File.Innards[0] == 0 && oid.File.Innards[1] == 0 && oid.Note.Innards[0] == 0 && oid.Note.Innards[1] == 0)
        return {};
    constexpr std::uint64_t kPrime = 0x100000001B3ull;
    std::uint64_t digest = 0xCBF29CE484222325ull;
    for (const DWORD part : {oid.File.Innards[0], oid.File.Innards[1], oid.Note.Innards[0], oid.Note.Innards[1]})
        for (int shift = 0; shift < 32; shift += 8)
            digest = (digest ^ ((part >> shift) & 0xFFu)) * kPrime;
    char text[24];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(digest));
    return text;
}

// The note ids with which the server hands over a note that is being added.
bool IsNewNote(NOTEID noteId) {
    return noteId == 0 || noteId == 0x80000000u || noteId == 0x80000001u;
}

bool IsHandled(const ScanResult &result, const UserProfile &profile) {
    const bool filterReason =
        result.spam || result.languageMove || result.caughtInSenderFilter || result.senderColor == kSenderBlack;
    return (profile.filterSetting && filterReason) || (result.infected && profile.virusScan);
}

// A reason counts for deletion only when the user's own switch made the message handled for it.
bool DeleteTest(const ScanResult &result, const UserProfile &profile, const RVLConfiguration &configuration,
                bool whiteListed) {
    const bool infectedDelete = result.infected && profile.virusScan && configuration.deleteInfectedFlag;
    if (whiteListed)
        return infectedDelete;
    return (result.spam && profile.filterSetting && configuration.deleteSpamFlag) ||
           (result.languageMove && profile.filterSetting && configuration.languageDeleteFlag) || infectedDelete;
}

} // namespace

STATUS NoteUpdateRoad(HookContext &context, DBHANDLE mailDatabase, NOTEID noteId, NOTEHANDLE incomingNote,
                      WORD *updateFlagsPointer) {
    const WORD updateFlags = updateFlagsPointer != nullptr ? *updateFlagsPointer : 0;
    if (!IsNewNote(noteId) || (updateFlags & kDeletedFlag) != 0)
        return NOERROR;
    Logger &logger = context.logger;
    NsfNote note(incomingNote);
    ScanResult scanResult(note);
    // A verdict item the API could not read looks absent: the message would pass as never scanned, in silence. A
    // read that ends the load names the API's failure too, rather than what the reader made of it.
    const auto readVerdict = [&note](const auto &read) {
        const auto unread = [&note] {
            return NsfNote::DominoApiError(L"Could not read the verdict: " + note.ReadFailure());
        };
        try {
            read();
        } catch (const ErrorBase &) {
            if (!note.ReadFailure().empty())
                throw unread();
            throw;
        }
        if (!note.ReadFailure().empty())
            throw unread();
    };
    readVerdict([&scanResult] { scanResult.Load(); });
    if (!scanResult.scanned) {
        if (logger.level >= LogLevel::High)
            logger.LogHigh(L"Exiting RavelinNoteUpdate. Message not scanned by Ravelin.");
        return NOERROR;
    }
    if (scanResult.sorted) {
        RemoveScanResultItems(note, logger);
        return NOERROR;
    }
    if (logger.level >= LogLevel::High)
        logger.LogHigh(L"Incoming mail.");
    try {
        bool reloaded = false;
        context.configuration.Reload(reloaded);
        if (reloaded) {
            const std::shared_ptr<const RVLConfiguration> loaded = context.configuration.Get();
            if (logger.level >= LogLevel::Normal)
                logger.LogNormal(loaded->ToString());
            logger.level = loaded->logLevel;
        }
    } catch (RVLConfiguration::ConfigurationError error) {
        if (logger.level >= LogLevel::Normal)
            logger.LogNormal(L"Could not load configuration: " + error.Message());
    }
    // One snapshot for the rest of the call: a reload on another thread cannot change it under the decision.
    const std::shared_ptr<const RVLConfiguration> configuration = context.configuration.Get();

    std::optional<UserProfile> profile;
    const bool countedBefore =
        LookupUserAndCountStatistics(mailDatabase, MessageId(incomingNote), profile, scanResult, context);
    if (profile) {
        if (profile->filterSetting) {
            // A sender the API could not read has no colour: the user's own lists would not act, in silence.
            readVerdict([&] { ApplyUserSenderLists(scanResult, note, *profile); });
        }
        if (!countedBefore)
            AddGlobalStatistics(scanResult, *profile, context);
    }
    const bool handled = profile && IsHandled(scanResult, *profile);
    if (configuration->logLevel == LogLevel::Debug) {
        if (logger.level >= LogLevel::Debug)
            logger.LogDebug(L"Trace:" + TraceScanResult(incomingNote, updateFlags, scanResult, 6));
        if (profile && logger.level >= LogLevel::Debug)
            logger.LogDebug(profile->ToString(6));
    }
    if (!handled) {
        if (profile)
            RemoveScanResultItems(note, logger);
        return NOERROR;
    }
    note.SetTextItem(ScanResultItem::Sorted, "Yes");
    if (logger.level >= LogLevel::High)
        logger.LogHigh(L"Adding Sorted-flag to note");
    const bool whiteListed = scanResult.senderColor == kSenderWhite;
    // A white-listed sender waives every reason but an infection that the user's virus scan acts on.
    if (whiteListed && !(scanResult.infected && profile->virusScan)) {
        RemoveScanResultItems(note, logger);
        if (logger.level >= LogLevel::Normal) {
            logger.LogNormal(L"Message not touched. Email or domain(\"" + EscapeControlCharacters(scanResult.from) +
                             L"\") whitelisted by user.");
        }
        return NOERROR;
    }
    if (DeleteTest(scanResult, *profile, *configuration, whiteListed))
        return DeleteMessage(note, scanResult, logger, *configuration);
    return FileMessageIntoFolder(mailDatabase, incomingNote, note, updateFlags, scanResult, logger, *configuration);
}
