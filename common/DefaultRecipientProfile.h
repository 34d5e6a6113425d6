// DefaultRecipientProfile - loads the default filter setting and copies it onto each new user profile document.
//
// The setting is the text item FilterSetting of the profile note "rvdefaultprofile" of RURizi.zor, held as text
// without interpretation ("0" until the first load; a missing or empty item loads as the empty text). Load opens
// and closes the database and the profile note itself; CopyTo writes onto a note that the caller owns and saves.
// A profile that cannot be loaded (its setting not read included), or a setting that cannot be written onto a new
// document, is thrown as
// DefaultRecipientProfile::DefaultRecipientProfileError.
#pragma once

#include <string>

#include "common/ErrorBase.h"

class NsfNote;

class DefaultRecipientProfile {
public:
    RV_ERROR_CLASS(DefaultRecipientProfileError);

    DefaultRecipientProfile() = default;

    void Load();
    // Writes FilterSetting as a text item onto the note; neither saves nor closes it.
    void CopyTo(NsfNote &note) const;

    std::wstring FilterSetting = L"0";
};
