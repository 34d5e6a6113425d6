/*
 * Runs the shared error-class check on the error types nested in two router classes.
 */
#include "router/RavelinStatistic.h"
#include "router/UserProfile.h"
#include "tests/support/ErrorClassTable.h"

TEST(ErrorClasses, RouterOwners) {
    ErrorClassTable<RavelinStatistic::RavelinStatisticError, UserProfile::UserProfileError>::Check();
}
