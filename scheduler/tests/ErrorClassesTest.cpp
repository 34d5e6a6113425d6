// The error classes of the add-in task's own jobs, each against the shape every error class shares.
#include "scheduler/LogExport.h"
#include "scheduler/SoftwareUpdateTools.h"
#include "tests/support/ErrorClassTable.h"

TEST(ErrorClasses, SchedulerOwners) {
    ErrorClassTable<LogExport::LogExportError, SoftwareUpdateTools::SoftwareUpdateToolsError>::Check();
}
