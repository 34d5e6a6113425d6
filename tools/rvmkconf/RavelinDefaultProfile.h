// RavelinDefaultProfile - makes sure the default recipient profile note of the configuration database carries a
// filter setting.
//
// A note that cannot be opened, written, updated or closed is thrown as
// RavelinDefaultProfile::RavelinDefaultProfileError.
#pragma once

#include "common/ErrorBase.h"

class RavelinDefaultProfile {
public:
    RV_ERROR_CLASS(RavelinDefaultProfileError);
};
