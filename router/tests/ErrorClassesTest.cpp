#include "common/tests/ErrorClassTable.h"

#include "router/RavelinStatistic.h"
#include "router/UserProfile.h"

TEST(ErrorClasses, RouterOwners) {
    ErrorClassTable<RavelinStatistic::RavelinStatisticError, UserProfile::UserProfileError>::Check();
}
