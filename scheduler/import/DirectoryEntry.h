// DirectoryEntry - one Person or Database document with the mail file it names; the mail file is opened to read
// its replica id and title.
//
// A document of no known type, an item that cannot be read, a missing mail-file path or a mail file that cannot be
// opened, read or closed is thrown as DirectoryEntry::DirectoryEntryError.
#pragma once

#include "common/ErrorBase.h"

class DirectoryEntry {
public:
    RV_ERROR_CLASS(DirectoryEntryError);
};
