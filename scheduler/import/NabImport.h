// NAB::NabImport - the user import: creates or updates one user profile document in the configuration database for
// each mail file found in the Domino directory.
//
// Each layer of the import turns the failures below it into its own class: an item write (NabImportAddItemError),
// the update of an existing document (NabImportUpdateError), the creation of a new one (NabImportCreateError) and
// the update-or-create step for one directory entry (NabImportUpdateOrCreateError).
#pragma once

#include "common/ErrorBase.h"

namespace NAB {

class NabImport {
public:
    RV_ERROR_CLASS(NabImportAddItemError);
    RV_ERROR_CLASS(NabImportUpdateError);
    RV_ERROR_CLASS(NabImportCreateError);
    RV_ERROR_CLASS(NabImportUpdateOrCreateError);
};

} // namespace NAB
