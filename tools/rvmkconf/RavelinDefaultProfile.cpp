// RavelinDefaultProfile - the writer of the profile note "rvdefaultprofile".
//
// The note is opened, tested, written, updated and closed in one call; a value already present is never replaced.
// Every failure, the refused item write included, leaves as RavelinDefaultProfileError with the prefix
// "Could not initialize the default profile: ".
#include "tools/rvmkconf/RavelinDefaultProfile.h"

#include <string>

#include "domino/nsf.h"

#include "common/DominoApiTools.h"
#include "common/NsfNote.h"

namespace {

constexpr const char kProfileName[] = "rvdefaultprofile";
constexpr WORD kProfileNameLength = sizeof(kProfileName) - 1;
constexpr const wchar_t kPrefix[] = L"Could not initialize the default profile: ";

void ThrowIfFailed(STATUS status, const wchar_t *text) {
    if (status != NOERROR) {
        throw DominoApiTools::DominoApiError(text + DominoApiTools::GetStatusText(status));
    }
}

} // namespace

void RavelinDefaultProfile::SetFilterSetting(bool on) {
    try {
        NOTEHANDLE note = NULLHANDLE;
        ThrowIfFailed(NSFProfileOpen(database_, kProfileName, kProfileNameLength, nullptr, 0, TRUE, &note),
                      L"Could not open default profile: ");
        try {
            NsfNote profile(note);
            if (!profile.HasValue("FilterSetting")) {
                profile.SetTextItem("FilterSetting", FlagToText(on, "1", "0"));
                ThrowIfFailed(NSFProfileUpdate(note, kProfileName, kProfileNameLength, nullptr, 0),
                              L"Could not update default profile: ");
            }
        } catch (...) {
            NSFNoteClose(note);
            throw;
        }
        ThrowIfFailed(NSFNoteClose(note), L"Could not close default profile: ");
    } catch (DominoApiTools::DominoApiError error) {
        throw RavelinDefaultProfileError(kPrefix + error.Message());
    } catch (NsfNote::DominoApiError error) {
        throw RavelinDefaultProfileError(kPrefix + error.Message());
    }
}
