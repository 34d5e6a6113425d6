// RavelinDefaultProfile - makes sure the default recipient profile note of the configuration database carries a
// filter setting.
//
// SetFilterSetting opens the profile note "rvdefaultprofile" (no user name) of a database the caller keeps open and
// writes FilterSetting "1" or "0" unless a non-empty value is already there. A note that cannot be opened, written,
// updated or closed is thrown as RavelinDefaultProfile::RavelinDefaultProfileError.
#pragma once

#include "domino/types.h"

#include "common/ErrorBase.h"

class RavelinDefaultProfile {
public:
    RV_ERROR_CLASS(RavelinDefaultProfileError);

    explicit RavelinDefaultProfile(DBHANDLE database) : database_(database) {}

    void SetFilterSetting(bool on);

private:
    DBHANDLE database_;
};
