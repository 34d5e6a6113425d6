// UserProfileSynchronisation - the search over the user profile documents and the exchange with each profile note.
#include "import/UserProfileSynchronisation.h"

#include <array>
#include <exception>
#include <optional>

#include "quarto/unicode.h"

#include "common/ConfigurationDatabase.h"
#include "common/ConfigurationDocumentItems.h"
#include "common/DocumentSearch.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/NumberToWString.h"
#include "common/ProfileNoteHandle.h"
#include "common/ProfileNoteLock.h"
#include "common/TextEncoding.h"
#include "common/TextHelpers.h"

#include "import/ReportLine.h"

namespace {

constexpr char kFormula[] = "SELECT @LowerCase(Form) = \"rvprofile\"";

// What the mail-file hook counts on the profile note, copied onto the document.
constexpr std::array<const char *, 4> kCounters = {UserProfileItem::Incoming, UserProfileItem::Spam,
                                                   UserProfileItem::Infected, UserProfileItem::Language};
// What administrators and the import keep on the document, copied onto the profile note.
constexpr std::array<const char *, 6> kSettings = {UserProfileItem::FilterSetting, UserProfileItem::VirusScan,
                                                   UserProfileItem::ReplicaId,     UserProfileItem::Name,
                                                   UserProfileItem::FullName,      UserProfileItem::Server};

using SyncError = UserProfileSynchronisation::UserProfileSynchronisationError;

// The readers answer an item the API could not read as absent (a counter 0, a setting empty): such a value must not
// be copied as the note's own. Thrown before the first write, so the target stays as it was.
void ThrowIfReadFailed(const NsfNote &source) {
    if (!source.ReadFailure().empty())
        throw NsfNote::NsfNoteError(L"Could not read item: " + source.ReadFailure());
}

// Opens the user's profile note, exchanges the items with the open document and stores both. The profile note is
// held under the lock that the hook holds while it counts, from its opening to its store.
void SyncWithProfileNote(NsfDbConnection &database, NoteHandle &document, NsfNote &documentItems,
                         const std::string &userKey, ProfileNoteLockReport &lockReport,
                         std::vector<std::wstring> &messages) {
    std::optional<ProfileNoteLock> lock;
    lock.emplace();
    if (const std::wstring missing = lockReport.Take(*lock); !missing.empty())
        messages.push_back(missing + L"; profiles are synchronised without it.");
    std::optional<ProfileNoteHandle> profile;
    try {
        profile.emplace(database, UserProfileItem::Form, &userKey);
    } catch (ProfileNoteHandle::ProfileNoteHandleError error) {
        throw SyncError(error.Message());
    }
    NsfNote profileItems(*profile);
    try {
        UserProfileSynchronisation::SyncNotes(profileItems, documentItems);
    } catch (NsfNote::NsfNoteError error) {
        throw SyncError(L"Sync-error:" + error.Message());
    }
    try {
        profile->Update();
    } catch (ProfileNoteHandle::ProfileNoteHandleError error) {
        throw SyncError(L"ProfileNoteHandle error: " + error.Message());
    }
    lock.reset();
    try {
        document.Update();
    } catch (NoteHandle::NoteHandleError error) {
        throw SyncError(L"NoteHandle error: " + error.Message());
    }
    try {
        profile->Close();
    } catch (ProfileNoteHandle::ProfileNoteHandleError error) {
        throw SyncError(error.Message());
    }
}

} // namespace

void UserProfileSynchronisation::Run() {
    try {
        NsfDbConnection database(kConfigurationDatabase);
        UserProfileSynchronisation working;
        const auto failure =
            SearchDocuments(database.GetHandle(), kFormula, &UserProfileSynchronisation::OnMatch, &working);
        if (failure)
            throw UserProfileSynchronisationError(
                failure->Message(L"Could not compile searchFormula: ", L"Could not complete search"));
        *this = working;
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw UserProfileSynchronisationError(L"Could not open/close database connection" + error.Message());
    }
}

STATUS UserProfileSynchronisation::OnMatch(void *parameter, SEARCH_MATCH *match, ITEM_TABLE * /*summary*/) {
    if (parameter == nullptr || match == nullptr)
        return NOERROR;
    UserProfileSynchronisation &result = *static_cast<UserProfileSynchronisation *>(parameter);
    ++result.profilesFound_;
    // Nothing may cross the platform's search: a failed document becomes one message and the search goes on.
    try {
        try {
            SyncProfile(match->ID.NoteID, result.lockReport_, result.messages_);
            ++result.profilesSynchronized_;
        } catch (UserProfileSynchronisationError error) {
            result.messages_.push_back(error.Message());
        } catch (const ErrorBase &error) {
            result.messages_.push_back(error.Message());
        } catch (const std::exception &error) {
            result.messages_.push_back(NarrowToWide(std::string(error.what())));
        }
    } catch (...) {
        // Not even the message could be kept (memory exhausted); the document still counts as found only.
    }
    return NOERROR;
}

void UserProfileSynchronisation::SyncProfile(NOTEID noteId, ProfileNoteLockReport &lockReport,
                                             std::vector<std::wstring> &messages) {
    // A connection of its own: the run's connection is busy with the search.
    NsfDbConnection database(kConfigurationDatabase);
    std::optional<NoteHandle> document;
    try {
        document.emplace(database, noteId);
    } catch (NoteHandle::NoteHandleError error) {
        throw UserProfileSynchronisationError(error.Message());
    }
    NsfNote documentItems(*document);
    const std::string userKey = quarto::unicode::to_multibyte(
        documentItems.GetTextItemOrEmpty(UserProfileItem::ReplicaId), quarto::unicode::utf8_code_page);
    // A replica id the API could not read is no missing one: the document would be counted and left alone.
    if (!documentItems.ReadFailure().empty())
        throw UserProfileSynchronisationError(L"Could not read the user profile document: " +
                                              documentItems.ReadFailure());
    // A document without a mail file's replica id names no user: it is counted and left alone.
    if (!userKey.empty())
        SyncWithProfileNote(database, *document, documentItems, userKey, lockReport, messages);
    try {
        document->Close();
    } catch (NoteHandle::NoteHandleError error) {
        throw UserProfileSynchronisationError(error.Message());
    }
    database.Close();
}

void UserProfileSynchronisation::SyncNotes(NsfNote &profileNote, NsfNote &document) {
    CopyStatistics(profileNote, document);
    CopySettings(document, profileNote);
}

void UserProfileSynchronisation::CopyStatistics(NsfNote &source, NsfNote &target) {
    // Every read comes before the first write, so a bad counter leaves the target untouched.
    std::array<NUMBER, kCounters.size()> values{};
    for (std::size_t index = 0; index < kCounters.size(); ++index)
        values[index] = source.GetNumberItemOr(kCounters[index], 0.0);
    ThrowIfReadFailed(source);
    for (std::size_t index = 0; index < kCounters.size(); ++index)
        target.SetNumberItem(kCounters[index], values[index]);
}

void UserProfileSynchronisation::CopySettings(NsfNote &source, NsfNote &target) {
    std::array<std::wstring, kSettings.size()> values;
    for (std::size_t index = 0; index < kSettings.size(); ++index)
        values[index] = source.GetTextItemOrEmpty(kSettings[index]);
    ThrowIfReadFailed(source);
    for (std::size_t index = 0; index < kSettings.size(); ++index)
        target.SetTextItemUtf8(kSettings[index], values[index]);
}

std::wstring UserProfileSynchronisation::GetReport(std::int32_t indent) const {
    const std::wstring line = ReportLine(indent);
    std::wstring report = L"USERPROFILE-SYNCHRONISATION" + line + L"Profiles found: " +
                          NumberToWString(profilesFound_) + line + L"Profiles Synchronized: " +
                          NumberToWString(profilesSynchronized_);
    if (messages_.empty())
        return report + line + L"NO MESSAGES";
    report += line + L"MESSAGES:";
    // A message may quote a profile document's items: each stays one line of the report.
    for (const std::wstring &message : messages_)
        report += line + EscapeControlCharacters(message);
    return report;
}
