#include "router/RavelinStatistic.h"
#include "router/UserProfile.h"

#include "common/tests/ErrorClassTable.h"

TEST(ErrorClasses, RouterOwners) {
    ErrorClassTable<RavelinStatistic::RavelinStatisticError, UserProfile::UserProfileError>::Check();
}
