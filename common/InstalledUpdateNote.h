// InstalledUpdateNote - writes the note that records an installed update (item, version, server, date) into the
// configuration database.
//
// One object serves one write: it keeps its own copies of the component's display name ("Scanning Engine" or
// "Domino Module"), the version text and the server's name, and each Write() stores one new document of the form
// "rvinstallationupdatenote", so the documents form the history of the installation's updates. A document is stored
// whole or not at all.
// An empty item, version or server name, a note that cannot be created, written, updated or closed, or a database
// that fails to open or close is thrown as InstalledUpdateNote::InstalledUpdateNoteError.
#pragma once

#include <string>

#include "common/ErrorBase.h"

class InstalledUpdateNote {
public:
    RV_ERROR_CLASS(InstalledUpdateNoteError);

    InstalledUpdateNote(std::wstring item, std::wstring version, std::wstring server);

    void Write();

private:
    std::wstring item_;
    std::wstring version_;
    std::wstring server_;
};
