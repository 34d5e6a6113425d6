// RavelinDefaultProfile - the writer of the profile note "rvdefaultprofile".
//
// The note is opened, tested, written, updated and closed in one call; a value already present is never replaced.
// Every failure, the refused item write included, leaves as RavelinDefaultProfileError with the prefix
// "Could not initialize the default profile: ".
#include "tools/rvmkconf/RavelinDefaultProfile.h"

#include <string>

#include "domino/nsf.h"

#include "common/DominoApiTools.h"
#include "common/NoteHandle.h"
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
        NOTEHANDLE opened = NULLHANDLE;
        ThrowIfFailed(NSFProfileOpen(database_, kProfileName, kProfileNameLength, nullptr, 0, TRUE, &opened),
                      L"Could not open default profile: ");
        NoteHandle note(opened); // closes the note on every way out, a refused close once more in silence
        NsfNote profile(note.GetHandle());
        if (!profile.HasValue("FilterSetting")) {
            profile.SetTextItem("FilterSetting", FlagToText(on, "1", "0"));
            ThrowIfFailed(NSFProfileUpdate(note.GetHandle(), kProfileName, kProfileNameLength, nullptr, 0),
                          L"Could not update default profile: ");
        }
        ThrowIfFailed(note.TryClose(), L"Could not close default profile: ");
    } catch (DominoApiTools::DominoApiError error) {
        throw RavelinDefaultProfileError(kPrefix + error.Message());
    } catch (NsfNote::DominoApiError error) {
        throw RavelinDefaultProfileError(kPrefix + error.Message());
    }
}
