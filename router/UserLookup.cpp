// UserLookup - replica id, profile search, cache, per-user counters.
#include "router/UserLookup.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "domino/api.h"

#include "common/ConfigurationDatabase.h"
#include "common/ConfigurationDocumentItems.h"
#include "common/DominoApiTools.h"
#include "common/GetUserByReplicaId.h"
#include "common/Logger.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/NumberToWString.h"
#include "common/ProfileNoteLock.h"
#include "common/SharedConfiguration.h"
#include "common/TextEncoding.h"
#include "common/TextHelpers.h"

#include "router/HookContext.h"
#include "router/ScanResult.h"
#include "router/UserCache.h"
#include "router/UserCounters.h"
#include "router/UserProfile.h"

namespace {

const char kCountedItem[] = "$RavelinCounted";
// How many of the last messages counted on a profile note are remembered: far more than a router has under way, and
// few enough that their ids stay within the 1023 bytes in which a text item is read.
constexpr std::size_t kCountedMemory = 48;

// True when the message was counted on this profile note before: a router that delivers a message again after it
// was killed hands over a note of the same universal id. Else the message joins the remembered ones (one text of ids
// of equal length, the oldest first), which the note's store writes together with the counters.
bool CountedBefore(NsfNote &note, const std::string &messageId) {
    std::string counted;
    try {
        const std::wstring text = note.GetTextItemOrEmpty(kCountedItem);
        counted.assign(text.begin(), text.end());
    } catch (const ErrorBase &) {
        counted.clear(); // an unreadable memory is started afresh
    }
    if (counted.size() % messageId.size() != 0)
        counted.clear(); // not a memory of ids of this length: started afresh
    for (std::size_t at = 0; at < counted.size(); at += messageId.size())
        if (counted.compare(at, messageId.size(), messageId) == 0)
            return true;
    counted += messageId;
    if (counted.size() > kCountedMemory * messageId.size())
        counted.erase(0, counted.size() - kCountedMemory * messageId.size());
    note.SetTextItem(kCountedItem, counted);
    return false;
}

// The line of a counter update that is refused: the note is not stored, so the next message counts on from what it
// holds.
void LogRefusedCount(Logger &logger, const std::wstring &cause) {
    if (logger.level >= LogLevel::Low)
        logger.LogLow(L"Could not update profile document with statistics: " + cause);
}

// Opens, counts on, stores and closes the per-user profile note; true when the message had been counted on it before,
// and nothing was counted now.
bool CountOnProfileNote(NsfDbConnection &database, DBHANDLE mailDatabase, const std::string &replicaId, bool userFound,
                        const std::string &messageId, const ScanResult &scanResult, HookContext &context) {
    Logger &logger = context.logger;
    // Without the message's id a message handed over again cannot be told from a new one.
    if (messageId.empty()) {
        LogRefusedCount(logger, L"Could not read the id of the message.");
        return false;
    }
    // The user synchronisation writes the same note; neither may lose the other's changes.
    ProfileNoteLock profileLock;
    const std::wstring missingLock = context.profileLockReport.Take(profileLock);
    if (!missingLock.empty() && logger.level >= 0)
        logger.LogMinimal(missingLock + L"; counting goes on without it.");
    NOTEHANDLE handle = NULLHANDLE;
    STATUS status = NSFProfileOpen(database.GetHandle(), UserProfileItem::Form, sizeof UserProfileItem::Form - 1,
                                   replicaId.data(), static_cast<WORD>(replicaId.size()), TRUE, &handle);
    if (status != NOERROR) {
        if (logger.level >= LogLevel::Low) {
            logger.LogLow(L"Could not open user-profile from RavelinConfiguration-database: " +
                          DominoApiTools::GetStatusText(status));
        }
        return false;
    }
    const NoteHandle profileNote(handle); // closed on every way out, without a report
    if (logger.level >= LogLevel::High)
        logger.LogHigh(L"User-profile from RavelinConfiguration-database is opened");
    NsfNote note(handle);
    try {
        if (CountedBefore(note, messageId)) {
            if (logger.level >= LogLevel::High)
                logger.LogHigh(L"Message counted before on the user-profile.");
            return true;
        }
    } catch (NsfNote::DominoApiError error) {
        LogRefusedCount(logger,
                        L"Could not write item: Item \"" + NarrowToWide(kCountedItem) + L"\": " + error.Message());
        return false;
    }
    // Stored after a failed raise, the note would hold a wrong count, or remember the message as counted without it.
    const std::wstring refused = UpdateUserStatistics(note, scanResult);
    if (!refused.empty()) {
        LogRefusedCount(logger, refused);
        return false;
    }
    // The memory of the messages counted, unreadable, looks empty: stored, it would be started afresh.
    if (!note.ReadFailure().empty()) {
        LogRefusedCount(logger, L"Could not read item: " + note.ReadFailure());
        return false;
    }
    if (!userFound) {
        try {
            WriteDatabaseTitle(mailDatabase, note, context);
        } catch (DominoApiTools::DominoApiError error) {
            if (logger.level >= LogLevel::Normal)
                logger.LogNormal(error.Message());
        }
    }
    status = NSFProfileUpdate(handle, UserProfileItem::Form, sizeof UserProfileItem::Form - 1, replicaId.data(),
                              static_cast<WORD>(replicaId.size()));
    if (logger.level >= LogLevel::High) {
        if (status != NOERROR) {
            logger.LogHigh(L"Could not update profile document with statistics: " +
                           DominoApiTools::GetStatusText(status));
        } else {
            logger.LogHigh(L"Userprofile updated with statistics.");
        }
    }
    return false;
}

} // namespace

void FormatReplicaId(std::string &text, DWORD first, DWORD second) {
    char buffer[17] = {};
    std::snprintf(buffer, sizeof buffer, "%08" PRIX32 "%08" PRIX32, static_cast<std::uint32_t>(second),
                  static_cast<std::uint32_t>(first));
    text.assign(buffer, 16);
}

void WriteDatabaseTitle(DBHANDLE mailDatabase, NsfNote &profileNote, HookContext &context) {
    std::wstring title;
    try {
        DominoApiTools::GetDbTitle(mailDatabase, title);
        profileNote.SetTextItemUtf8(UserProfileItem::Subject, title);
    } catch (DominoApiTools::DominoApiError error) {
        throw DominoApiTools::DominoApiError(L"Could not add db title: " + error.Message());
    } catch (NsfNote::DominoApiError error) {
        throw DominoApiTools::DominoApiError(L"Could not add db title: " + error.Message());
    }
    if (context.logger.level >= LogLevel::Normal)
        context.logger.LogNormal(L"DbTitle for database with unknown replicaId: " + EscapeControlCharacters(title));
}

bool LookupUserAndCountStatistics(DBHANDLE mailDatabase, const std::string &messageId,
                                  std::optional<UserProfile> &profile, const ScanResult &scanResult,
                                  HookContext &context) {
    profile.reset();
    bool countedBefore = false;
    Logger &logger = context.logger;
    std::lock_guard<std::mutex> lookupLock(context.userLookupMutex);
    try {
        DBREPLICAINFO info{};
        const STATUS status = NSFDbReplicaInfoGet(mailDatabase, &info);
        if (status != NOERROR) {
            throw DominoApiTools::DominoApiError(L"Could not get replicaId from incoming-database: " +
                                                 DominoApiTools::GetStatusText(status));
        }
        std::string replicaId;
        FormatReplicaId(replicaId, info.ID.Innards[0], info.ID.Innards[1]);
        NsfDbConnection database(kConfigurationDatabase);
        GetUserByReplicaId search(replicaId);
        const bool userFound = search.Find() != 0;
        if (userFound) {
            UserProfile *cached = context.userCache.Lookup(replicaId);
            // The road works on its own copy: a later lookup may reload the cached profile in place.
            profile.emplace(*cached);
            if (logger.level >= LogLevel::High)
                logger.LogHigh(L"Profile document contains: " + cached->ToString(0));
        } else if (logger.level >= LogLevel::Normal) {
            logger.LogNormal(L"Could not find user with replicaId: " + NarrowToWide(replicaId));
        }
        if (logger.level >= LogLevel::Debug)
            logger.LogDebug(L"Current user cache size: " + NumberToWString(context.userCache.Size()));
        if (context.configuration.Get()->perUserStatisticsSwitch)
            countedBefore =
                CountOnProfileNote(database, mailDatabase, replicaId, userFound, messageId, scanResult, context);
        database.Close();
    } catch (DominoApiTools::DominoApiError error) {
        if (logger.level >= LogLevel::Normal)
            logger.LogNormal(L"Could not load user: " + error.Message());
    } catch (NsfDbConnection::DbConnectionError error) {
        if (logger.level >= LogLevel::Normal)
            logger.LogNormal(L"Could not load user: " + error.Message());
    } catch (GetUserByReplicaId::GetUserByReplicaIdError error) {
        if (logger.level >= LogLevel::Normal)
            logger.LogNormal(L"Could not load user: " + error.Message());
    } catch (UserProfile::UserProfileError error) {
        if (logger.level >= LogLevel::Normal)
            logger.LogNormal(L"Could not load user: " + error.Message());
    }
    return countedBefore;
}
