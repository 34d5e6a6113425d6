// RavelinTranslation - translated texts from the language profile of the configuration database.
//
// GetText opens RURizi.zor and its profile note "rvlanguage", finds the text-list item named by the section and
// returns the text of its first entry "key=text" whose key equals the key exactly; a missing or empty section, or no
// such key, gives the default. Every failure of the database, the profile note or the item is thrown as
// RavelinTranslationError, its message led by the kind of failure. Nothing is kept between calls.
#pragma once

#include <string>

#include "common/ErrorBase.h"

class RavelinTranslation {
public:
    RV_ERROR_CLASS(RavelinTranslationError);

    static std::wstring GetText(const std::string &section, const std::wstring &key, std::wstring defaultText);
};
