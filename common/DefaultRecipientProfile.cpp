// DefaultRecipientProfile - reads "rvdefaultprofile" and copies its FilterSetting.
//
// The profile note is closed before the database on every path; a close failure on the normal path is reported,
// one during the clean-up of another failure is dropped so that the first failure reaches the caller.
#include "common/DefaultRecipientProfile.h"

#include "common/ConfigurationDatabase.h"
#include "common/ConfigurationDocumentItems.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/ProfileNoteHandle.h"

namespace {

constexpr char kProfileName[] = "rvdefaultprofile";

} // namespace

void DefaultRecipientProfile::Load() {
    try {
        NsfDbConnection database(kConfigurationDatabase);
        ProfileNoteHandle profile(database, kProfileName, nullptr);
        NsfNote note(profile.GetHandle());
        const std::wstring setting = note.GetTextItemOrEmpty(UserProfileItem::FilterSetting);
        // A setting the API could not read is no empty setting: new documents would keep it for good.
        if (!note.ReadFailure().empty())
            throw NsfNote::NsfNoteError(note.ReadFailure());
        FilterSetting = setting;
        profile.Close();
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw DefaultRecipientProfileError(L"Could not load Default Profile " + error.Message());
    } catch (ProfileNoteHandle::ProfileNoteHandleError error) {
        throw DefaultRecipientProfileError(L"Could not open or close Default Profile: " + error.Message());
    } catch (NsfNote::NsfNoteError error) {
        throw DefaultRecipientProfileError(L"Could not load Default Profile: " + error.Message());
    } catch (NsfNote::NsfNoteItemNotPresent error) {
        // an item found and then not read: its length or type failed
        throw DefaultRecipientProfileError(L"Could not load Default Profile: " + error.Message());
    }
}

void DefaultRecipientProfile::CopyTo(NsfNote &note) const {
    try {
        note.SetTextItemUtf8(UserProfileItem::FilterSetting, FilterSetting);
    } catch (NsfNote::DominoApiError error) {
        throw DefaultRecipientProfileError(L"Could not copy default profile: " + error.Message());
    }
}
