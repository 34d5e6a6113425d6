// AddInMain - the entry of the add-in task nrvjobs, called by the add-in start-up between the API's start and end.
//
// The arguments are not read. The task's state lives here for the whole run and is released on every way out; the
// answer is 0 whether the task ran or ended at a start-up failure.
#include "domino/addin.h"

#include "scheduler/SchedulerTask.h"

int AddInMain(DHANDLE /*module*/, int /*argc*/, char ** /*argv*/) {
    SchedulerTask task;
    if (task.Start()) {
        task.Run();
        task.ShutDown();
    }
    return 0;
}
