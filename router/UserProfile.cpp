// UserProfile - loading, refreshing and reading one user's profile.
#include "router/UserProfile.h"

#include <stdexcept>

#include "domino/api.h"

#include "common/ConfigurationDatabase.h"
#include "common/ConfigurationDocumentItems.h"
#include "common/CurrentTime.h"
#include "common/DominoApiTools.h"
#include "common/GetUserByReplicaId.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/ProcessAndTextHelpers.h"
#include "common/SenderColor.h"
#include "common/TextEncoding.h"
#include "common/TextHelpers.h"

namespace {

const wchar_t kNotSet[] = L"Not set";

struct ListItem {
    const char *name;
    std::int32_t color;
};
// White lists come last, so a text on a black and a white list ends White.
const ListItem kListItems[] = {{UserProfileItem::BlacklistEmail, kSenderBlack},
                               {UserProfileItem::BlacklistDomain, kSenderBlack},
                               {UserProfileItem::WhitelistDomain, kSenderWhite},
                               {UserProfileItem::WhitelistEmail, kSenderWhite}};

std::wstring TextOrNotSet(NsfNote &note, const char *item) {
    return note.HasValue(item) ? note.GetTextItem(item) : std::wstring(kNotSet);
}

} // namespace

UserProfile::UserProfile(std::int32_t interval) : UserProfileValues(interval) {}

UserProfile::UserProfile(const UserProfile &other) : UserProfileValues(other) {}

UserProfile &UserProfile::operator=(const UserProfile &other) {
    if (this != &other) {
        // Copied first, so that a failing allocation leaves this profile as it was.
        UserProfileValues copy(other);
        CloseDocument();
        replicaId.clear();
        UserProfileValues::operator=(std::move(copy));
    }
    return *this;
}

UserProfile::~UserProfile() {
    CloseDocument();
}

void UserProfile::CloseDocument() noexcept {
    note.reset();
    if (noteHandle_ != NULLHANDLE) {
        NSFNoteClose(noteHandle_);
        noteHandle_ = NULLHANDLE;
    }
}

void UserProfile::RefreshIfStale() {
    const std::int64_t now = CurrentUnixTime();
    if (now - lastLoad - static_cast<std::int64_t>(refreshInterval) < 0)
        return;
    Load();
    lastLoad = now;
}

void UserProfile::OpenProfileDocument(const std::string &lookupReplicaId) {
    try {
        NsfDbConnection database(kConfigurationDatabase);
        GetUserByReplicaId search(lookupReplicaId);
        const NOTEID noteId = search.Find();
        if (noteId == 0)
            throw UserProfileError(L"No user found for replicaId " + NarrowToWide(lookupReplicaId));
        NOTEHANDLE handle = NULLHANDLE;
        const STATUS status = NSFNoteOpen(database.GetHandle(), noteId, 0, &handle);
        if (status != NOERROR)
            throw UserProfileError(L"Could not open user note: " + DominoApiTools::GetStatusText(status));
        CloseDocument();
        noteHandle_ = handle;
        note = std::make_unique<NsfNote>(handle);
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw UserProfileError(L"Could not find user. Could not open database: " + error.Message());
    } catch (GetUserByReplicaId::GetUserByReplicaIdError error) {
        throw UserProfileError(L"Could not find user: " + error.Message());
    }
}

void UserProfile::Load() {
    // Everything is read into a fresh profile first; the values are taken over only when all of them were read.
    UserProfile fresh(refreshInterval);
    // A reader's failure names the read the API failed, when one did, rather than what the reader made of it.
    const auto readerFailure = [this](const std::wstring &message) {
        return note && !note->ReadFailure().empty() ? L"Could not read item: " + note->ReadFailure() : message;
    };
    try {
        try {
            if (replicaId.empty())
                throw UserProfileError(L"ReplicaId must be set.");
            OpenProfileDocument(replicaId);
            NsfNote &document = *note;
            if (document.HasValue(UserProfileItem::FilterSetting))
                fresh.filterSetting = document.GetTextItem(UserProfileItem::FilterSetting) == L"1";
            if (document.HasValue(UserProfileItem::VirusScan))
                fresh.virusScan = document.GetTextItem(UserProfileItem::VirusScan) == L"1";
            fresh.replicaIdText = TextOrNotSet(document, UserProfileItem::ReplicaId);
            fresh.name = TextOrNotSet(document, UserProfileItem::Name);
            fresh.fullName = TextOrNotSet(document, UserProfileItem::FullName);
            fresh.server = TextOrNotSet(document, UserProfileItem::Server);
            for (const ListItem &item : kListItems) {
                if (!document.HasValue(item.name))
                    continue;
                std::vector<std::wstring> entries;
                document.GetTextList(item.name, entries, true);
                fresh.AddToList(entries, item.color);
            }
            fresh.createdOnOpen =
                !document.HasValue(UserProfileItem::FilterSetting) && !document.HasValue(UserProfileItem::VirusScan);
            // An item the API could not read looks absent: a switch would read as off, a list as empty, and the
            // profile would be cached so for the refresh interval.
            if (!document.ReadFailure().empty())
                throw UserProfileError(L"Could not read item: " + document.ReadFailure());
        } catch (NsfNote::NsfNoteError error) {
            throw UserProfileError(readerFailure(error.Message()));
        } catch (NsfNote::DominoApiError error) {
            throw UserProfileError(readerFailure(error.Message()));
        } catch (NsfNote::NsfNoteInvalidItemType error) {
            throw UserProfileError(readerFailure(error.Message()));
        } catch (NsfNote::NsfNoteItemNotPresent error) {
            throw UserProfileError(readerFailure(error.Message()));
        }
    } catch (UserProfileError error) {
        CloseDocument();
        throw UserProfileError(L"Could not load userprofile: " + error.Message());
    } catch (...) {
        CloseDocument();
        throw;
    }
    CloseDocument();
    // The load's values are taken over; the interval and the time of the last good load stay this profile's.
    fresh.refreshInterval = refreshInterval;
    fresh.lastLoad = lastLoad;
    UserProfileValues::operator=(std::move(fresh));
}

void UserProfile::AddToList(const std::vector<std::wstring> &entries, std::int32_t color) {
    for (std::wstring entry : entries) {
        LowerCase(entry);
        senderLists[entry] = color;
    }
}

std::int32_t UserProfile::GetColor(const std::wstring &key) const {
    std::wstring folded = key;
    LowerCase(folded);
    const auto found = senderLists.find(folded);
    return found == senderLists.end() ? kSenderNone : found->second;
}

std::wstring UserProfile::ToString(std::int32_t indent) const {
    if (indent < 0)
        throw std::length_error("negative indent");
    const std::wstring prefix = L"\n" + std::wstring(static_cast<std::size_t>(indent), L'\t');
    std::wstring text = prefix + L"Userprofile:";
    // The texts came from the directory entry and the mail file: each stays on its line of the log.
    text += prefix + L"Name(" + EscapeControlCharacters(name) + L")";
    text += prefix + L"Full name(" + EscapeControlCharacters(fullName) + L")";
    text += prefix + L"ReplicaId(" + EscapeControlCharacters(replicaIdText) + L")";
    text += prefix + L"Server(" + EscapeControlCharacters(server) + L")";
    text += prefix + L"SPAMfilter(" + YesNoText(filterSetting) + L")";
    text += prefix + L"Virus-scan(" + YesNoText(virusScan) + L")";
    text += prefix + L"Profile created on open(" + YesNoText(createdOnOpen) + L")";
    return text;
}
