// AddressBook - one address book: the path of a directory database, split into port, server and file.
//
// A path that cannot be split is thrown as AddressBook::AddressBookError.
#pragma once

#include "common/ErrorBase.h"

class AddressBook {
public:
    RV_ERROR_CLASS(AddressBookError);
};
