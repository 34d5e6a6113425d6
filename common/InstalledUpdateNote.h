// InstalledUpdateNote - writes the note that records an installed update (item, version, server, date) into the
// configuration database.
//
// An empty item, version or server name, a note that cannot be created, written, updated or closed, or a database
// that fails to open or close is thrown as InstalledUpdateNote::InstalledUpdateNoteError.
#pragma once

#include "common/ErrorBase.h"

class InstalledUpdateNote {
public:
    RV_ERROR_CLASS(InstalledUpdateNoteError);
};
