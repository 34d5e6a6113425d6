// UserProfileSynchronisation - the user-synchronisation job: each user profile document's settings go onto the
// user's profile note and the profile note's counters back onto the document.
//
// A configuration database that cannot be used or searched, or a document that cannot be synchronised, is thrown as
// UserProfileSynchronisation::UserProfileSynchronisationError.
#pragma once

#include "common/ErrorBase.h"

class UserProfileSynchronisation {
public:
    RV_ERROR_CLASS(UserProfileSynchronisationError);
};
