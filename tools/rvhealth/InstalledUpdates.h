// InstalledUpdates - the installed-updates section of the diagnostics report: the installed-update notes of the
// configuration database.
//
// A note that cannot be read is thrown as InstalledUpdates::InstalledUpdateLoadError; a failure of the whole section
// as InstalledUpdates::InstalledUpdatesError.
#pragma once

#include "common/ErrorBase.h"

class InstalledUpdates {
public:
    RV_ERROR_CLASS(InstalledUpdatesError);
    RV_ERROR_CLASS(InstalledUpdateLoadError);
};
