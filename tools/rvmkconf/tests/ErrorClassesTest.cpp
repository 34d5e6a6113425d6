/*
 * Checks the two error classes of rvmkconf through the shared error class table.
 */
#include "tests/support/ErrorClassTable.h"
#include "tools/rvmkconf/NsfDbInfo.h"
#include "tools/rvmkconf/RavelinDefaultProfile.h"

TEST(ErrorClasses, MkconfOwners) {
    ErrorClassTable<NsfDbInfo::NsfDbInfoError, RavelinDefaultProfile::RavelinDefaultProfileError>::Check();
}
