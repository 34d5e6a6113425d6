// DefaultRecipientProfile - loads the default filter setting and copies it onto each new user profile document.
//
// A profile that cannot be loaded, or a setting that cannot be written onto a new document, is thrown as
// DefaultRecipientProfile::DefaultRecipientProfileError.
#pragma once

#include "common/ErrorBase.h"

class DefaultRecipientProfile {
public:
    RV_ERROR_CLASS(DefaultRecipientProfileError);
};
