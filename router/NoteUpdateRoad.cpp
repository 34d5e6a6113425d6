// NoteUpdateRoad - gate, verdict, user, decision.
#include "router/NoteUpdateRoad.h"

#include <memory>
#include <optional>

#include "common/Logger.h"
#include "common/NsfNote.h"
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
    scanResult.Load();
    if (!scanResult.scanned) {
        if (logger.level >= 3)
            logger.LogHigh(L"Exiting RavelinNoteUpdate. Message not scanned by Ravelin.");
        return NOERROR;
    }
    if (scanResult.sorted) {
        RemoveScanResultItems(note, logger);
        return NOERROR;
    }
    if (logger.level >= 3)
        logger.LogHigh(L"Incoming mail.");
    try {
        bool reloaded = false;
        context.configuration.Reload(reloaded);
        if (reloaded) {
            const std::shared_ptr<const RVLConfiguration> loaded = context.configuration.Get();
            if (logger.level >= 2)
                logger.LogNormal(loaded->ToString());
            logger.level = loaded->logLevel;
        }
    } catch (RVLConfiguration::ConfigurationError error) {
        if (logger.level >= 2)
            logger.LogNormal(L"Could not load configuration: " + error.Message());
    }
    // One snapshot for the rest of the call: a reload on another thread cannot change it under the decision.
    const std::shared_ptr<const RVLConfiguration> configuration = context.configuration.Get();

    std::optional<UserProfile> profile;
    LookupUserAndCountStatistics(mailDatabase, profile, scanResult, context);
    if (profile) {
        if (profile->filterSetting)
            ApplyUserSenderLists(scanResult, note, *profile);
        AddGlobalStatistics(scanResult, *profile, context);
    }
    const bool handled = profile && IsHandled(scanResult, *profile);
    if (configuration->logLevel == 4) {
        if (logger.level >= 4)
            logger.LogDebug(L"Trace:" + TraceScanResult(incomingNote, updateFlags, scanResult, 6));
        if (profile && logger.level >= 4)
            logger.LogDebug(profile->ToString(6));
    }
    if (!handled) {
        if (profile)
            RemoveScanResultItems(note, logger);
        return NOERROR;
    }
    note.SetTextItem("RavelinSorted", "Yes");
    if (logger.level >= 3)
        logger.LogHigh(L"Adding Sorted-flag to note");
    const bool whiteListed = scanResult.senderColor == kSenderWhite;
    // A white-listed sender waives every reason but an infection that the user's virus scan acts on.
    if (whiteListed && !(scanResult.infected && profile->virusScan)) {
        RemoveScanResultItems(note, logger);
        if (logger.level >= 2) {
            logger.LogNormal(L"Message not touched. Email or domain(\"" + EscapeControlCharacters(scanResult.from) +
                             L"\") whitelisted by user.");
        }
        return NOERROR;
    }
    if (DeleteTest(scanResult, *profile, *configuration, whiteListed))
        return DeleteMessage(note, scanResult, logger, *configuration);
    return FileMessageIntoFolder(mailDatabase, incomingNote, note, updateFlags, scanResult, logger, *configuration);
}
