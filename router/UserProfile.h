// UserProfile - the settings and sender lists of one mail-file user, read from the user profile document and
// refreshed when stale.
//
// A user that cannot be found or whose document cannot be opened or read is thrown as UserProfile::UserProfileError.
#pragma once

#include "common/ErrorBase.h"

class UserProfile {
public:
    RV_ERROR_CLASS(UserProfileError);
};
