// SoftwareUpdateTools - tests whether today's weekday and the current hour are those configured for updates and
// whether a component is wanted.
//
// A current time that cannot be split into its calendar parts is thrown as
// SoftwareUpdateTools::SoftwareUpdateToolsError.
#pragma once

#include "common/ErrorBase.h"

class SoftwareUpdateTools {
public:
    RV_ERROR_CLASS(SoftwareUpdateToolsError);
};
