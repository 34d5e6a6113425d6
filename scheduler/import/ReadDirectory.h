// ReadDirectory - searches one address book for its Person or Database documents and collects one DirectoryEntry
// per document.
//
// An address book that cannot be searched is thrown as ReadDirectory::ReadDirectoryError.
#pragma once

#include "common/ErrorBase.h"

class ReadDirectory {
public:
    RV_ERROR_CLASS(ReadDirectoryError);
};
