// AddressBooks - the address books that the user import reads: those the server's directory lists, or the local
// directory alone.
//
// An address book of the server's list that cannot be taken in is thrown as AddressBooks::AddressBooksError.
#pragma once

#include "common/ErrorBase.h"

class AddressBooks {
public:
    RV_ERROR_CLASS(AddressBooksError);
};
