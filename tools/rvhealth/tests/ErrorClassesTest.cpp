/*
 * Hands the error classes of the installed-updates and event-listing code to the shared table,
 * whose Check tests them.
 */
#include "tests/support/ErrorClassTable.h"
#include "tools/rvhealth/GetRvlEvents.h"
#include "tools/rvhealth/InstalledUpdates.h"

TEST(ErrorClasses, HealthOwners) {
    ErrorClassTable<InstalledUpdates::InstalledUpdatesError, InstalledUpdates::InstalledUpdateLoadError,
                    GetRvlEventsError, InsertRvlEventError>::Check();
}
