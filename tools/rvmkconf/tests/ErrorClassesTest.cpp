#include "tools/rvmkconf/NsfDbInfo.h"
#include "tools/rvmkconf/RavelinDefaultProfile.h"

#include "common/tests/ErrorClassTable.h"

TEST(ErrorClasses, MkconfOwners) {
    ErrorClassTable<NsfDbInfo::NsfDbInfoError, RavelinDefaultProfile::RavelinDefaultProfileError>::Check();
}
