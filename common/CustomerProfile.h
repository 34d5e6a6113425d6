// CustomerProfile - loads and updates the customer profile note of the configuration database.
//
// Its failures (the note does not open, update or close, an item cannot be read or written, the database fails to
// open or close, the replica id cannot be read) are thrown as CustomerProfile::CustomerProfileError.
#pragma once

#include "common/ErrorBase.h"

class CustomerProfile {
public:
    RV_ERROR_CLASS(CustomerProfileError);
};
