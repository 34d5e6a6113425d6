// RavelinTranslation - one look-up in the "rvlanguage" profile note per call.
//
// An entry without "=" is its own key and its own text. The profile note and the database are released on every
// path; a close failure on the normal path is reported, one during the clean-up of another failure is not.
#include "common/RavelinTranslation.h"

#include <optional>
#include <utility>
#include <vector>

#include "common/ConfigurationDatabase.h"
#include "common/DominoApiTools.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/ProfileNoteHandle.h"

namespace {

const char kLanguageProfile[] = "rvlanguage";

std::optional<std::wstring> FindEntry(const std::vector<std::wstring> &entries, const std::wstring &key) {
    for (const std::wstring &entry : entries) {
        std::size_t equals = entry.find(L'=');
        if (equals == std::wstring::npos) {
            if (entry == key) {
                return entry;
            }
        } else if (entry.compare(0, equals, key) == 0 && equals == key.size()) {
            return entry.substr(equals + 1);
        }
    }
    return std::nullopt;
}

} // namespace

std::wstring RavelinTranslation::GetText(const std::string &section, const std::wstring &key,
                                         std::wstring defaultText) {
    try {
        NsfDbConnection database(kConfigurationDatabase);
        ProfileNoteHandle profile(database, kLanguageProfile, nullptr);
        NsfNote note(profile.GetHandle());
        std::wstring result = std::move(defaultText);
        if (note.HasValue(section)) {
            std::vector<std::wstring> entries;
            note.GetTextList(section, entries, true);
            if (std::optional<std::wstring> text = FindEntry(entries, key)) {
                result = *text;
            }
        }
        profile.Close();
        database.Close();
        return result;
    } catch (NsfNote::NsfNoteItemNotPresent error) {
        throw RavelinTranslationError(L"Could not find section: " + error.Message());
    } catch (NsfNote::NsfNoteInvalidItemType error) {
        throw RavelinTranslationError(L"Nsf Note error: " + error.Message());
    } catch (NsfDbConnection::DbConnectionError error) {
        throw RavelinTranslationError(L"DbConnection error: " + error.Message());
    } catch (ProfileNoteHandle::ProfileNoteHandleError error) {
        throw RavelinTranslationError(L"ProfileNote error" + error.Message());
    } catch (DominoApiTools::DominoApiError error) {
        throw RavelinTranslationError(L"Domino API Error: " + error.Message());
    }
}
